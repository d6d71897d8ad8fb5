// Sending and saving files over a connected, authorized context: uploads in
// 512 KiB parts (upload.saveFilePart, upload.saveBigFilePart above 10 MiB),
// messages.sendMedia, the lookup of the message that names a file
// (messages.getMessages, channels.getMessages), downloads with
// upload.getFile into a new file, and the authorization carried to the data
// centre that keeps a file (auth.exportAuthorization, importAuthorization).
//
// Nothing here allocates: the one query buffer (a part with its wrappers) is
// process-wide, file bytes go between it or the engine's answer and the file.
// The answers are read by typed readers on the schema walker's object cursor
// (the message, its media, documents, photos and their sizes), the walker
// stepping over every other field; anything unreadable ends the read with
// bad-answer, never a guess.
#pragma once

#include "tg_mtproto_auth.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_tl.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr uint32_t TG_TRANSFER_PART_SIZE = 524288;                 // every part but the last
constexpr uint64_t TG_TRANSFER_SMALL_FILE_MAX = 10ull * 1048576;   // larger: big-file parts
constexpr uint64_t TG_TRANSFER_FILE_MAX = 2000ull * 1048576;       // the service's limit
constexpr uint32_t TG_TRANSFER_CHUNK_SIZE = 1048576;               // one download request
constexpr size_t TG_TRANSFER_CAPTION_MAX = 4096;                   // bytes of UTF-8

enum tg_transfer_status : unsigned {
    TG_TRANSFER_OK = 0,
    TG_TRANSFER_INVALID_ARGUMENT = 1,
    TG_TRANSFER_FILE_UNREADABLE = 2, // the file to send cannot be opened or read, or changed
    TG_TRANSFER_FILE_TOO_LARGE = 3,  // over 2000 MiB
    TG_TRANSFER_FILE_EMPTY = 4,
    TG_TRANSFER_EXCHANGE_FAILED = 5, // the exchange failed (its line was printed)
    TG_TRANSFER_NO_ANSWER = 6,       // no answer in time (its line was printed)
    TG_TRANSFER_RPC_ERROR = 7,       // the server refused: rpc_code, rpc_message (printed)
    TG_TRANSFER_BAD_ANSWER = 8,      // an answer that does not read
    TG_TRANSFER_NO_MESSAGE = 9,      // no such message in the chat
    TG_TRANSFER_NO_MEDIA = 10,       // the message carries no document or photo
    TG_TRANSFER_MIGRATE = 11,        // FILE_MIGRATE_X: the file lives on DC migrate_dc
    TG_TRANSFER_OUT_EXISTS = 12,     // something is called out-path already
    TG_TRANSFER_OUT_FAILED = 13,     // the new file cannot be made or written
    TG_TRANSFER_SIZE_MISMATCH = 14,  // more or fewer bytes than the message names
    TG_TRANSFER_INTERRUPTED = 15,    // Ctrl-C
};
// "ok", "invalid-argument", "file-unreadable", "file-too-large",
// "file-empty", "exchange-failed", "no-answer", "rpc-error", "bad-answer",
// "no-message", "no-media", "file-migrate", "out-exists", "out-failed",
// "size-mismatch", "interrupted"; "unknown" otherwise.
const char *tg_transfer_status_name(unsigned status);

// Where the queries go: a connected, authorized context and the api_id of
// the initConnection wrapper. Failure lines of the exchanges go to `diag`
// under `label`. The session keeps what the last answer said.
struct tg_transfer_session {
    tg_mtproto_auth_context *ctx;
    uint32_t api_id;
    FILE *diag;
    const char *label;
    int32_t rpc_code;       // the last rpc_error
    char rpc_message[128];
    uint32_t migrate_dc;    // FILE_MIGRATE_X
    uint32_t answered;      // exchanges that got their answer (the session is worth saving)
};

// Told after every part: bytes done of the total.
using tg_transfer_progress = void (*)(void *user, uint64_t done, uint64_t total);

enum : uint32_t {
    TG_TRANSFER_MEDIA_NONE = 0,
    TG_TRANSFER_MEDIA_DOCUMENT = 1,
    TG_TRANSFER_MEDIA_PHOTO = 2,
};

// What a message's document or photo says about its file.
struct tg_transfer_media {
    uint32_t kind;
    uint32_t id_high, id_low;
    uint32_t access_hash_high, access_hash_low;
    uint8_t file_reference[128];
    uint32_t file_reference_length;
    char thumb_size[8];   // the photo size fetched (the largest); "" for a document
    uint32_t dc_id;
    uint64_t size;        // bytes the file holds
    uint32_t width, height; // of a photo's largest size, or a document's image size
    char file_name[256];  // a document's name as sent (not filtered)
    char mime_type[128];
};

// The MIME type of a file name's extension (case ignored);
// "application/octet-stream" when unknown.
const char *tg_transfer_mime_type(const char *name);
// 1 for the names sent as photos: .jpg, .jpeg, .png (any case), else 0.
[[nodiscard]] int tg_transfer_is_photo_name(const char *name);
// The last component of a path ("/" separated).
const char *tg_transfer_base_name(const char *path);

// The checks made before anything is sent: a readable regular file of 1 byte
// to 2000 MiB. ok (with the size), file-unreadable, file-empty or
// file-too-large.
[[nodiscard]] tg_transfer_status tg_transfer_check_file(const char *path, uint64_t *size);

// Uploads the file and sends it to `peer` with the caption (may be null or
// empty): a photo for tg_transfer_is_photo_name, else a document with its
// name and MIME type. *message_id_out (may be null) gets the new message's
// id, 0 when the answer names none. Ctrl-C between parts: interrupted.
[[nodiscard]] tg_transfer_status
tg_transfer_send_file(tg_transfer_session *s, const tg_mtproto_peer_ref *peer, const char *path,
                      const char *caption, tg_transfer_progress progress, void *user,
                      uint32_t *message_id_out);

// Looks the message up (channels.getMessages for a channel, else
// messages.getMessages) and reads the file its media names: ok,
// no-message, no-media, or a failure of the exchange.
[[nodiscard]] tg_transfer_status tg_transfer_find_media(tg_transfer_session *s,
                                                        const tg_mtproto_peer_ref *peer,
                                                        uint32_t message_id,
                                                        tg_transfer_media *media);

// Reads a messages.Messages answer (after its constructor) for the media of
// message `message_id`: every message of the list is read whole, *found is 1
// when the message is there (messageEmpty is not). The media record is
// zeroed first; kind none when the message has no document or photo with a
// size to fetch. invalid-data (the record cleared, *found 0) for anything
// that does not read; the chats and users after the messages are not read.
[[nodiscard]] tg_mtproto_tl_status tg_transfer_read_messages_media(uint32_t constructor,
                                                                   const uint8_t *body,
                                                                   uint32_t length,
                                                                   uint32_t message_id,
                                                                   tg_transfer_media *media,
                                                                   uint32_t *found);

// Downloads the file into the new file `out_path`: 1 MiB requests at 1 MiB
// offsets (so no request crosses a 1 MiB boundary), a shorter chunk ends the
// file, and the bytes must come to the size the message named. The bytes go
// to a temporary file beside out_path that gets the name only when
// complete; every failure (Ctrl-C included) removes it. An existing
// out_path is refused (out-exists) and never touched. file-migrate (with
// s->migrate_dc) comes before anything is written.
[[nodiscard]] tg_transfer_status tg_transfer_download(tg_transfer_session *s,
                                                      const tg_transfer_media *media,
                                                      const char *out_path,
                                                      tg_transfer_progress progress, void *user);

// Carries the account's authorization to data centre `dc`: exported on
// `home` (auth.exportAuthorization), imported on `other`, whose context is
// connected to that DC with a key of its own (auth.importAuthorization).
[[nodiscard]] tg_transfer_status tg_transfer_carry_authorization(tg_transfer_session *home,
                                                                 tg_transfer_session *other,
                                                                 uint32_t dc);
