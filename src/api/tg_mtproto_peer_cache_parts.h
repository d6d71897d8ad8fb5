// What the peer cache's own files share (table, file format, refresh);
// not for other modules.
#pragma once

#include "tg_mtproto_peer_cache.h"

#include <cstddef>

size_t tg_peer_cache_bounded_length(const char *text, size_t limit);
int tg_peer_cache_equals_ci(const char *a, const char *b);
// The label of a row's texts: title, else username.
void tg_peer_cache_label_of(const char *title, const char *username, char *out, size_t capacity);
// Title of a user: first and last name, whichever exist, else the username.
void tg_peer_cache_user_title(const char *first, const char *last, const char *username,
                              char *out, size_t capacity);
// The scratch table of the operations that load, change and save the file.
tg_mtproto_peer_cache *tg_peer_cache_scratch();
