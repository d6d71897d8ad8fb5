// The Bot text client's memory between runs, besides the offset: the chat
// state file (one line per chat that wrote to the bot, most recent first), the
// selected-chat file and the inbox log (one line per processed update,
// appended); and the two renderings of an update they share with the console,
// the inbox line and the chat display line, with their UTC date format.
//
// Every rendered piece of received text (sender names, message texts) passes
// through the control filter, so no escape sequence a sender chose reaches a
// file or the terminal. Files are rewritten whole through the atomic text-file
// writer (the inbox log is appended); a failure prints one line on standard
// output naming the file role and the file status, and a state file is then
// left as it was.
#pragma once

#include "tg_telegram.h"

#include <cstddef>

// Chat state file: read limit and the largest content ever written.
constexpr size_t TG_CLIENT_STATE_FILE_CAPACITY = 16384;
constexpr size_t TG_CLIENT_STATE_MAX_CONTENT = 16383;
// Field sizes of a parsed line, terminator included.
constexpr size_t TG_CLIENT_STATE_CHAT_ID_CAPACITY = 64;
constexpr size_t TG_CLIENT_STATE_LABEL_CAPACITY = 128;
constexpr size_t TG_CLIENT_STATE_DATE_CAPACITY = 64;
constexpr size_t TG_CLIENT_STATE_TEXT_CAPACITY = 512;
// Largest built chat state line (with its line feed) plus terminator.
constexpr size_t TG_CLIENT_STATE_LINE_CAPACITY = 1024;
constexpr size_t TG_INBOX_LINE_CAPACITY = 1024;
constexpr size_t TG_CHAT_DISPLAY_LINE_CAPACITY = 768;
constexpr size_t TG_INBOX_CONTENT_CAPACITY = 512;

// ---- chat state lines --------------------------------------------------------

// Copies `text` with CR, TAB, LF and '|' turned into spaces, cut to capacity - 1
// at a UTF-8 character boundary and terminated. Returns the bytes written.
size_t tg_client_state_copy_sanitized(const char *text, char *out, size_t capacity);

// `length` bytes of `from` into `out`, terminated. 1 (output emptied) when
// they do not fit, else 0.
[[nodiscard]] int tg_client_state_copy_field(const char *from, size_t length, char *out,
                                             size_t capacity);

// "<chat id>|<label>|<date>|<text>\n" with the last three sanitised. 0, or 1
// (output emptied) for an empty chat id or a line over 1023 bytes or capacity.
[[nodiscard]] int tg_client_state_build_line(const char *chat_id, const char *label,
                                             const char *date, const char *text, char *out,
                                             size_t capacity);

// Splits a line (no line feed) at its first three '|' into the four fields;
// the text is the rest. 1 (all outputs emptied) when a separator is missing,
// the chat id is empty, the line holds a NUL byte or a field does not fit.
[[nodiscard]] int tg_client_state_parse_line(const char *line, size_t length, char *chat_id,
                                             size_t chat_id_capacity, char *label,
                                             size_t label_capacity, char *date,
                                             size_t date_capacity, char *text,
                                             size_t text_capacity);

// Puts `line` (ending with a line feed) first in the chat state file and keeps
// the other chats' lines after it in their old order; the chat's old line is
// dropped. When the content would exceed 16383 bytes the oldest lines are left
// out until it fits. An empty path does nothing (0). Returns 0 or 2 after
// printing "chat state: read failed: <status>" or "chat state: write failed:
// <status>"; 2 without a message for an empty chat id or line, or a line that
// alone exceeds the limit. Verbose success prints "chat state updated: <path>".
[[nodiscard]] int tg_client_state_update_file_line(const char *path, const char *chat_id,
                                                   const char *line, int verbose);

// Called with the line number (from 1), the line (not terminated, no line
// feed) and its length; a non-zero result stops the walk.
using tg_client_state_line_callback = int (*)(unsigned long number, const char *line,
                                              size_t length, void *context);

// Walks the non-empty lines of a text (lines end at any run of CR and LF).
// Returns 0, or 2 when the callback stopped the walk. *out_count (when given)
// receives the number of lines passed to the callback.
[[nodiscard]] int tg_client_state_for_each_line_in_text(const char *text, size_t length,
                                                        tg_client_state_line_callback callback,
                                                        void *context,
                                                        unsigned long *out_count);

// The same over the chat state file. A missing file with `missing_is_empty`
// prints "telegram chats: none" and returns 0; another read failure prints
// "telegram chats: read failed: <status>" and returns 2; a file without lines
// prints "telegram chats: none".
[[nodiscard]] int tg_client_state_for_each_line(const char *path,
                                                tg_client_state_line_callback callback,
                                                void *context, int missing_is_empty);

// The chat id of line `index` (from 1). 0, or 2 after "telegram chats:
// selected line is invalid", "telegram chats: selected chat id too long" or
// "telegram chats: index not found: <index>".
[[nodiscard]] int tg_client_state_find_chat_id_by_index(const char *path, unsigned long index,
                                                        char *out, size_t capacity);

// ---- selected chat -------------------------------------------------------------

// The selected-chat file: "<index>|<chat id>\n", index "0" for a chat chosen
// by id. Load: 0 with both texts, 1 when the file is missing (both empty, not
// an error), 2 when it does not parse (both empty). Save: 0 or 2 (after
// "telegram selected chat file: write failed: <status>"); index all digits,
// chat id 1..63 characters without '|' or line breaks, index + id + 3 <= 128.
[[nodiscard]] int tg_selected_chat_load_file(const char *path, char *index, size_t index_capacity,
                                             char *chat_id, size_t chat_id_capacity);
[[nodiscard]] int tg_selected_chat_save_file(const char *path, const char *index,
                                             const char *chat_id);

// ---- renderings --------------------------------------------------------------------

// The content of an update: the decoded text with CR, TAB and LF as spaces
// (a text longer than the field is cut at a character boundary), or
// "<photo>", "<sticker>", "<document>", "<unsupported message>",
// "<no message>"; "<decode failed>" for a text that is not valid JSON. Always
// filtered. 0, or 1 for null arguments.
[[nodiscard]] int tg_inbox_content_text(const tg_bot_update_summary *summary, char *out,
                                        size_t capacity);

// The update's date (Unix seconds) as "YYYY-MM-DD hh:mm:ss UTC"; a date that is
// not a plain decimal number is copied as it is (at most 63 characters,
// filtered); none gives "unknown". 0, or 1 when it does not fit.
[[nodiscard]] int tg_format_inbox_date(const tg_bot_update_summary *summary, char *out,
                                       size_t capacity);
// The same for a decimal text of seconds.
[[nodiscard]] int tg_format_utc_seconds(const char *seconds_text, char *out, size_t capacity);

// "<date> | <update id> | chat <chat id> | <sender or unknown> | <kind> |
// <content>", at most 1023 bytes and the capacity. 0, or 1 (output emptied).
[[nodiscard]] int tg_build_inbox_line(const tg_bot_update_summary *summary, char *out,
                                      size_t capacity);

// "<sender, else chat id>: <content>", at most 767 bytes and the capacity;
// "telegram: <update without message>" for an update without a message.
// 0, or 1 (output emptied).
[[nodiscard]] int tg_build_chat_display_line(const tg_bot_update_summary *summary, char *out,
                                             size_t capacity);

// Appends the inbox line and a line feed. An empty path does nothing. 0, or 1
// after "inbox log: line too long" or "inbox log: write failed: <status>";
// verbose success prints "inbox log appended: <path>".
[[nodiscard]] int tg_append_inbox_log_line_mode(const char *path,
                                                const tg_bot_update_summary *summary,
                                                int verbose);

// For an update with a message: the line "<chat id>|<sender or unknown>|
// <date>|<content>" into the chat state file. 0 (also for an update without a
// message or an empty path), 1 after "chat state: line too long", or 2 from
// the file update.
[[nodiscard]] int tg_update_chat_state_file_mode(const char *path,
                                                 const tg_bot_update_summary *summary,
                                                 int verbose);
