// The interactive console chat: one session over the saved authorization
// that lets the user pick a chat from the peer cache, shows its recent
// messages, reads new ones at an interval, sends every typed line and offers
// slash commands to find, add, remove and switch chats. Messages of other
// chats arrive as alert lines (the chat engine's queue). It runs on a raw
// console with its own line editor, in the full-screen layout when the
// terminal allows, else as a scrolling log. Diagnostics of the protocol
// layers go into a temporary "quiet" file shown only when something fails.
//
// The editor works on whole characters: on a UTF-8 console a character is a
// displayed character (tg_text_width.h) and the caret moves by display
// columns; on a Latin-1 console a byte. Keys of the home console and of an
// xterm-compatible terminal map to the same actions; a bracketed paste is
// taken as one piece with its line breaks.
//
// Received text reaches the terminal only through the display printers.
// One thread; the session state is process-wide (one chat per process).
#pragma once

#include "tg_mtproto_parse.h"
#include "tg_mtproto_query.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>

constexpr size_t TG_CHAT_LINE_SIZE = 512;      // input line: 511 bytes plus NUL
constexpr unsigned TG_CHAT_HISTORY_LINES = 16; // remembered input lines
constexpr unsigned TG_CHAT_DEFAULT_WATCH = 12; // auto-read interval at start
constexpr unsigned TG_CHAT_READ_LIMIT = 5;     // messages of one automatic read
constexpr unsigned TG_CHAT_CATCH_UP_MAX = 64;  // messages one read shows at most

// ---- the line editor ----------------------------------------------------------------

// Editor state shared by the prompts of one session.
extern size_t tg_chat_caret;                 // byte offset of the caret in the line
extern char tg_chat_history[TG_CHAT_HISTORY_LINES][TG_CHAT_LINE_SIZE];
extern unsigned tg_chat_history_count;
extern int tg_chat_history_recall;           // -1 when not recalling
extern int tg_chat_input_raw;                // 1 when raw console input was granted
extern FILE *tg_chat_tui_stream;             // the console stream while the chat runs
extern int32_t tg_chat_day_shown;            // day number of the last date separator (-1 none)
extern int tg_chat_bell_enabled;             // 1 at start

// What one key (a byte or a whole sequence) means.
enum tg_chat_key_kind : unsigned {
    TG_CHAT_KEY_NONE = 0,      // nothing within the time-out
    TG_CHAT_KEY_CLOSED = 1,    // end of input or a break
    TG_CHAT_KEY_TEXT = 2,      // one character: bytes[0..length)
    TG_CHAT_KEY_ENTER = 3,     // value: the byte, CR or LF
    TG_CHAT_KEY_BACKSPACE = 4,
    TG_CHAT_KEY_DELETE = 5,
    TG_CHAT_KEY_TAB = 6,
    TG_CHAT_KEY_INTERRUPT = 7, // Ctrl-C as a byte
    TG_CHAT_KEY_UP = 8,
    TG_CHAT_KEY_DOWN = 9,
    TG_CHAT_KEY_LEFT = 10,
    TG_CHAT_KEY_RIGHT = 11,
    TG_CHAT_KEY_HOME = 12,
    TG_CHAT_KEY_END = 13,
    TG_CHAT_KEY_PAGE_BACK = 14,    // Shift+Up, Page Up
    TG_CHAT_KEY_PAGE_FORWARD = 15, // Shift+Down, Page Down
    TG_CHAT_KEY_FUNCTION = 16,     // value: chat number 1..20
    TG_CHAT_KEY_RESIZE = 17,       // the home console's resize event
    TG_CHAT_KEY_PASTE_BEGIN = 18,
    TG_CHAT_KEY_PASTE_END = 19,
    TG_CHAT_KEY_IGNORED = 20,      // a sequence without a meaning here
};

struct tg_chat_key {
    unsigned kind;
    unsigned value;  // chat number of a function key; CR or LF of Enter
    unsigned length; // bytes of a text key
    char bytes[4];
};

// Reads one byte with a time-out in seconds: 1 with the byte, 0 when none came
// in time, -1 at end of input or on a break.
using tg_chat_read_fn = int (*)(void *context, unsigned seconds, char *out);

// Decodes one key: waits up to `seconds` for its first byte, the rest of a
// sequence 1 second per byte. `home` picks the home console's function key
// numbering (CSI n "~", n 0..19: chats n + 1; CSI " " A / " " @, shifted
// Left / Right, Home / End) over the xterm forms (ESC "O" P..S, CSI 11..14
// "~", CSI 15/17/18/19/20/21 "~" and the Linux console's ESC "[[" A..E for
// F1..F10; shifted, chats 11..20: CSI 1;2 P..S, ESC "O" 2 P..S, ";2" after
// the F-key numbers, and CSI 25/26/28/29/31/32/33/34 "~" (F13..F20) for
// shifted F3..F10; CSI 1/7 "~", H and ESC "O" H Home, 4/8 "~", F and ESC
// "O" F End, 3 "~" Delete, 5/6 "~" pages, ";2" A/B Shift+Up/Down). Both: CSI
// T / S page back / forward, CSI 200/201 "~" paste, CSI "12" ... "|" resize
// (home). An Escape before Escape is dropped; a lone Escape, a truncated
// sequence and one with an intermediate byte are ignored keys. On UTF-8
// (`utf8`) a lead byte waits for its continuation bytes; a byte that does
// not start a well-formed sequence is a text key of its own. Sequences
// longer than 32 bytes are read to their end and ignored.
[[nodiscard]] tg_chat_key tg_chat_key_decode(tg_chat_read_fn read, void *context,
                                             unsigned seconds, int home, int utf8);

// Handles at most one input byte or key sequence from the console: 1 when a
// line is complete (NUL-terminated in the buffer), 0 when not yet (a time-out
// included), -1 when the input is closed, a break is pending or Ctrl-C
// arrives in raw mode. `special` enables history, Tab, function keys.
[[nodiscard]] int tg_mtproto_chat_read_line_edit(char *buffer, size_t capacity, size_t *length,
                                                 unsigned seconds, int raw, int special,
                                                 FILE *stream);

// The editor's reaction to one key, without the console: changes the line
// and caret (as the editor above does) and says what happened. Used by the
// editor and by the tests. `paste` is the in-out bracketed paste state, 0
// outside a paste: inside one every key is text, CR, LF and CR LF are one
// line break each, a line that fills up drops the rest of the paste, and
// the paste ends with its end key or a key of kind NONE (its end never
// came). The line and the caret only ever hold whole characters (clusters
// on UTF-8, bytes on Latin-1); a character that does not fit is left out.
enum tg_chat_edit_result : unsigned {
    TG_CHAT_EDIT_CONTINUE = 0, // line changed or not; keep reading
    TG_CHAT_EDIT_COMPLETE = 1, // the line is complete
    TG_CHAT_EDIT_CLOSED = 2,   // input closed
};
[[nodiscard]] tg_chat_edit_result tg_chat_edit_apply(const tg_chat_key *key, char *buffer,
                                                     size_t capacity, size_t *length,
                                                     size_t *caret, int special, int utf8,
                                                     int *paste);

// Redraws the layout's input row (the layout's prompt, then the line with
// pasted line breaks as spaces) with the caret kept in view.
void tg_chat_edit_draw(FILE *stream, const char *line, size_t length);

// Columns a piece of the input line takes on screen (a pasted line break
// one, other controls none).
[[nodiscard]] size_t tg_chat_edit_columns(const char *text, size_t length, int utf8);

// ---- output helpers ---------------------------------------------------------------

// The input prompt: role 5 "[" + chat label (16 characters) + "] " when a
// chat is open, the own label (or "me") and ":", reset and a space; in the
// layout the layout's prompt (95 bytes at most) and the input row; on a raw
// console the typed text follows.
void tg_mtproto_chat_show_prompt(FILE *stream, const char *own_label, const char *chat_label,
                                 const char *typed, size_t length, int raw);
// A system line: a transcript line of role 3 in the layout, else printed.
void tg_mtproto_chat_print_system_line(FILE *stream, const char *text);
// The status text " Kettlewire - <label> " (label converted for display), or
// " Kettlewire " without a label, into out (capacity bytes).
void tg_mtproto_chat_tui_status(const char *chat_label, char *out, size_t capacity);
// A label cut to 16 characters (".." appended after trailing spaces are
// removed) into out (capacity bytes, at most 127).
void tg_mtproto_print_label_truncated(const char *label, char *out, size_t capacity);
// True when the line is `name` alone or followed by a blank; *argument then
// points after the blanks.
[[nodiscard]] int tg_mtproto_chat_named_command_arg(const char *line, const char *name,
                                                    const char **argument);
[[nodiscard]] int tg_mtproto_chat_peer_command_arg(const char *line, const char **argument);
// The argument of a peer command (or the text itself), trimmed, at most 31
// characters. 0, or -1 when empty or longer.
[[nodiscard]] int tg_mtproto_chat_copy_peer_index(char out[32], const char *text);
void tg_mtproto_chat_print_help(FILE *stream);
// The grouped chat list of the peer cache file with the current row marked.
void tg_mtproto_print_peer_cache_public(const char *path, FILE *stream,
                                        const char *current_index_text);

// ---- message rendering -----------------------------------------------------------------

// What one rendered message needs besides the parsed message.
struct tg_chat_render_info {
    uint32_t date;           // converted to local time; 0: none shown
    int outgoing;
    const char *chat_tag;    // the chat label as a tag (groups and channels), or null
    const char *own_label;   // null: "me"
    const char *sender;      // incoming: the sender label, or null
    const char *chat_label;  // the chat label (private chats), or null
    const char *quote;       // reply quote, or null
    const char *text;
};

// Renders one message (date separator, time, tag, sender, quote, text) on
// `stream` with the current colour roles and charset; updates the day shown.
void tg_mtproto_chat_render_message(FILE *stream, const tg_chat_render_info *info);

// The fixed sample conversation against its golden transcript; 0 or 2.
int tg_mtproto_chat_render_self_test(FILE *out);

// ---- the session -------------------------------------------------------------------------

// Runs the chat; 0 after "/quit" or closed input, 2 on a start-up failure or
// when an input prompt is closed. An authorization file that does not load
// ends it before the terminal is touched, with the one line "chat:
// auth-file-unusable (<status>)"; the diagnostics of any other start-up
// failure are shown after the terminal is restored.
int tg_mtproto_auth_chat_file(const char *host, const char *port, const char *api_file,
                              const char *auth_file, const char *dc_text,
                              const char *peer_cache_file, FILE *stream);
