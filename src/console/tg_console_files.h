// One-shot file commands: send a file to a chat of the peer cache, and save
// the file of a message. Report conventions as the other one-shot account
// commands (tg_console_account.h): text lines "<label>: ..." on `out`, or
// with `json` one JSON object on `out` and the failure lines on standard
// error. Progress (bytes, percent, rate; one line redrawn) goes to standard
// error only when it is a terminal and the report is text. Ctrl-C stops a
// transfer cleanly: no file is left under the out-path. 0 on success, 2 on
// any failure.
#pragma once

#include "tg_file_transfer.h"
#include "tg_mtproto_query.h"

#include <cstddef>
#include <cstdio>

constexpr const char *TG_FILES_LABEL_SEND = "mtproto send-file";
constexpr const char *TG_FILES_LABEL_DOWNLOAD = "mtproto download-file";

// Uploads the file and sends it (a photo for .jpg, .jpeg and .png, else a
// document with its name and MIME type) to the cached chat at a public
// index, with an optional caption. A missing, unreadable, empty or too large
// file (over 2000 MiB) is refused before anything is sent.
int tg_mtproto_auth_send_file_peer_file(const char *host, const char *port,
                                        const char *api_file, const char *auth_file,
                                        const char *dc_text, const char *peer_cache_path,
                                        const char *index_text, const char *path,
                                        const char *caption, FILE *out, int json = 0);

// Saves the document (or the largest size of the photo) of message
// `message_id_text` of the cached chat into the new file `out_path`; an
// existing out_path is refused and left as it is. A file kept on another
// data centre is fetched there: the authorization is carried over once and
// that centre's key is kept beside the authorization file
// ("<auth-file>.dc<N>", owner-only) for the next time.
int tg_mtproto_auth_download_peer_file(const char *host, const char *port,
                                       const char *api_file, const char *auth_file,
                                       const char *dc_text, const char *peer_cache_path,
                                       const char *index_text, const char *message_id_text,
                                       const char *out_path, FILE *out, int json = 0);

// ---- the chat's /send and /save on its kept connection -----------------------------
// Both check their arguments and the file first, report progress through
// `progress` (may be null), leave the exchange's lines on `quiet` and put
// one line for the user into `result` ("Sent report.pdf.", "Saved to
// /home/ada/Downloads/report (1).pdf.", or why not). 0 or 2.

// "PATH [caption]" (a PATH with spaces in double quotes).
int tg_chat_send_file(const tg_mtproto_query_target *target, tg_mtproto_auth_context *ctx,
                      const char *peer_cache_path, const char *index_text, const char *args,
                      tg_transfer_progress progress, void *user, char *result, size_t capacity,
                      FILE *quiet);
// "N [PATH]": the file of message N; without PATH the file's own name (a
// photo "photo_N.jpg") in the download folder, never replacing a file.
int tg_chat_save_file(const tg_mtproto_query_target *target, tg_mtproto_auth_context *ctx,
                      const char *peer_cache_path, const char *index_text, const char *args,
                      tg_transfer_progress progress, void *user, char *result, size_t capacity,
                      FILE *quiet);
// `name` (made safe as a file name) in the download folder
// (tg_platform_download_dir, created when missing); while that is taken,
// "name (1).ext", "name (2).ext" and so on. 0, or -1 (out is "").
[[nodiscard]] int tg_chat_default_save_path(const char *name, char *out, size_t capacity);

// The handle text of a media message for the chat: "File report.pdf 2.5 MB"
// or "Photo 1280x960" (names filtered for display), looked up once per
// message (messages.getMessages or channels.getMessages) and remembered for
// the last 64 messages. 0, or -1 when it could not be learnt (out is "").
int tg_chat_media_label(const tg_mtproto_query_target *target, tg_mtproto_auth_context *ctx,
                        const char *peer_cache_path, const char *index_text, uint32_t message_id,
                        char *out, size_t capacity, FILE *quiet);
