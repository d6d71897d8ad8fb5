// Console start flows: the glue that turns the console chat into a
// one-command program. --mtproto-start (default files) and
// --mtproto-start-file make sure the API credentials file exists (asking for
// the two values when it does not), run the login wizard when there is no
// usable saved login and open the chat on the data centre of the saved
// login; --mtproto-chat-file runs the wizard only when no authorization file
// can be read and then opens the chat (a failed wizard removes the file it
// wrote, never a path that named no readable file before). Every data centre is reached through its
// endpoint (tg_mtproto_dc_endpoint), so --mtproto-dc replaces it.
#pragma once

#include "tg_config.h"

// The console start flow over four files. Returns 0 or 2, or the status of
// the login wizard or of the chat.
int tg_run_mtproto_start_file(const char *api_file, const char *auth_file,
                              const char *code_hash_file, const char *peer_cache_file);

// Prompts for one non-empty line on the console: at most size - 1
// characters are read (the rest of a longer line stays for the next prompt),
// trailing line feeds and carriage returns are removed. 0, or 2 with
// "mtproto setup: input-closed" or "mtproto setup: input-empty".
[[nodiscard]] int tg_app_prompt_required_line(const char *prompt, char *buffer, int size);

// Runners of the command-line table.
int tg_app_run_mtproto_start(const tg_config &config);
int tg_app_run_mtproto_chat_file(const tg_config &config);
int tg_app_run_chat_render_self_test(const tg_config &config);
