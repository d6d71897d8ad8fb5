// Response parsers, second half: the readers of users and chats and the
// parsers that fill a peer cache (tg_mtproto_peer_cache.h) from dialogs,
// resolve and search results, with the stripped thumbnails of profile and
// chat photos going to the thumbnail store (tg_mtproto_avatar_store.h).
//
// Every object is read where the schema puts it: the fields the program
// does not use are stepped over by the walker (tg_tl_walk.h), and a walk
// that meets an object it does not know ends with what it gathered. Nothing
// is looked for inside the bytes of another object.
//
// The body is hostile as in tg_mtproto_parse.h: no read past it, counts are
// checked against the bytes left, texts are cut to their fields (and the
// cache replaces CR, LF and TAB in titles and usernames by spaces).
//
// The access hash of a "min" user or channel (flags bit 20 of user, bit 12 of
// channel) is only valid together with the message it came in, so it is
// treated as absent: a known access hash in the cache stays.
#pragma once

#include "tg_mtproto_parse.h"
#include "tg_mtproto_peer_cache.h"

#include <cstdint>

// The leading fields of a chat or channel object (up to its photo).
struct tg_mtproto_chat_lead {
    uint32_t constructor; // TG_MTPROTO_CHAT or TG_MTPROTO_CHANNEL
    uint32_t type;        // TG_MTPROTO_PEER_CHAT or TG_MTPROTO_PEER_CHANNEL
    uint32_t flags;
    uint32_t flags2; // channel only
    uint32_t id_high;
    uint32_t id_low;
    uint32_t access_hash_high;
    uint32_t access_hash_low;
    uint32_t has_access_hash; // a channel with flag bit 13 that is not min
    char title[TG_MTPROTO_PEER_TITLE_SIZE];       // at most 127 bytes
    char username[TG_MTPROTO_PEER_USERNAME_SIZE]; // at most 95 bytes
};

// UserProfilePhoto into the user record: userProfilePhotoEmpty leaves the
// photo fields empty; userProfilePhoto sets has_photo, the photo id, the DC
// and a stripped thumbnail of 1 to 128 bytes (longer ones are dropped). Any
// other constructor: invalid-data.
[[nodiscard]] tg_mtproto_tl_status tg_read_user_profile_photo(tg_mtproto_tl_reader *r,
                                                             tg_mtproto_peer_user *user);

// One user object from a reader past its constructor (user, 0x020b1422). The
// record is cleared first. Kept: id, access hash (bit 0; not for a min user),
// first name, last name, username (95 bytes each; bits 1 to 3), self (bit 10),
// bot (bit 14), the profile photo (bit 5); the phone (bit 4) is read and
// dropped. With `whole` 0 the reader stops after the photo; with `whole` 1 it
// steps over every later field of the layer-214 user (status in all its
// forms, bot_info_version, restriction reasons, inline placeholder, language,
// emoji status, usernames, stories, colours, bot figures) and ends after the
// object. Failure: invalid-data, the record as far as it was read.
[[nodiscard]] tg_mtproto_tl_status tg_read_user_object(tg_mtproto_tl_reader *r,
                                                      tg_mtproto_peer_user *user, int whole);

// The leading fields of chat or channel from a reader at its constructor;
// the reader stops at the photo. chat: flags, id, title (no access hash, no
// username). channel: flags, flags2, id, access hash (bit 13), title,
// username (bit 6). Any other constructor: invalid-data.
[[nodiscard]] tg_mtproto_tl_status tg_read_chat_leading_from_reader(tg_mtproto_tl_reader *r,
                                                                   tg_mtproto_chat_lead *chat);

// Reads a ChatPhoto: chatPhoto's photo id and DC go into the cache entry of
// the peer (kind, id) when it is in the table, and a stripped thumbnail of 1
// to 128 bytes into that entry and the thumbnail store; chatPhotoEmpty, or a
// peer not in the table, stores nothing. Any other constructor: invalid-data.
[[nodiscard]] tg_mtproto_tl_status tg_chat_photo_capture(tg_mtproto_tl_reader *r,
                                                        tg_mtproto_peer_cache *cache,
                                                        uint32_t kind, uint32_t id_high,
                                                        uint32_t id_low);

// messages.dialogs or dialogsSlice into a cleared cache (dialogsNotModified:
// an empty cache). total_dialogs: the slice's count, else the dialog vector
// length. Every dialog read (until one fails) lists its peer with its top
// message and unread count. When all dialogs were read, the walk goes on:
// messages (stepped over), chats (chat and channel objects applied by the
// cache's rule with their photos; chatEmpty and chatForbidden add chat
// entries, channelForbidden a channel entry with access hash; chats figure:
// the vector length), users (each user's thumbnail goes to the store and
// the user is applied by the listed rule; the own account gets its row, the
// first; users figure: the vector length). Anything that ends the walk ends it
// with ok.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_dialog_peer_cache(uint32_t constructor, const uint8_t *body, uint32_t length,
                                   tg_mtproto_peer_cache *cache);

// contacts.resolvedPeer into a cleared cache: the peer is listed, then the
// chats and users vectors applied by the cache's rules; users and chats
// recounted, total_dialogs = count.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_resolved_peer_cache(uint32_t constructor, const uint8_t *body, uint32_t length,
                                     tg_mtproto_peer_cache *cache);

// contacts.found likewise: every peer of my_results, then results, is listed
// (a peer that does not read ends the walk), then chats and users.
[[nodiscard]] tg_mtproto_tl_status
tg_mtproto_parse_contacts_search_peer_cache(uint32_t constructor, const uint8_t *body,
                                            uint32_t length, tg_mtproto_peer_cache *cache);

// Any result (its constructor and the bytes after it): a cleared cache that
// accepts new peers (accept_new stays 1) filled with every user, chat and
// channel object the result holds where its schema puts them (the walker
// visits them; a walk that stops keeps what it met), recounted. A
// constructor the tables do not know: invalid-data, the cache empty.
[[nodiscard]] tg_mtproto_tl_status tg_mtproto_parse_message_peers(uint32_t constructor,
                                                                 const uint8_t *body,
                                                                 uint32_t length,
                                                                 tg_mtproto_peer_cache *cache);
