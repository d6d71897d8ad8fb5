// The chat's line editor without a console: the key decoder over every form
// the chat maps (xterm, the Linux console and the home console), and the
// editing of the line by whole characters on UTF-8 and Latin-1, with the
// capacity limit, Tab, function keys, bracketed paste and the history.
#include "tg_console_chat.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Bytes handed out one at a time; past the end a time-out, or the end of
// input when `closed`.
struct feed {
    const char *bytes;
    size_t length;
    size_t at;
    bool closed;
};

int feed_read(void *context, unsigned, char *out)
{
    feed *f = static_cast<feed *>(context);
    if (f->at >= f->length)
        return f->closed ? -1 : 0;
    *out = f->bytes[f->at++];
    return 1;
}

feed feed_of(const std::string &s, bool closed = false)
{
    return feed{s.data(), s.size(), 0, closed};
}

constexpr unsigned NONE = TG_CHAT_KEY_NONE, CLOSED = TG_CHAT_KEY_CLOSED, TEXT = TG_CHAT_KEY_TEXT,
                   ENTER = TG_CHAT_KEY_ENTER, BS = TG_CHAT_KEY_BACKSPACE,
                   DEL = TG_CHAT_KEY_DELETE, TAB = TG_CHAT_KEY_TAB, INTR = TG_CHAT_KEY_INTERRUPT,
                   UP = TG_CHAT_KEY_UP, DOWN = TG_CHAT_KEY_DOWN, LEFT = TG_CHAT_KEY_LEFT,
                   RIGHT = TG_CHAT_KEY_RIGHT, HOME = TG_CHAT_KEY_HOME, END = TG_CHAT_KEY_END,
                   PBACK = TG_CHAT_KEY_PAGE_BACK, PFWD = TG_CHAT_KEY_PAGE_FORWARD,
                   FN = TG_CHAT_KEY_FUNCTION, RESIZE = TG_CHAT_KEY_RESIZE,
                   PASTE_ON = TG_CHAT_KEY_PASTE_BEGIN, PASTE_OFF = TG_CHAT_KEY_PASTE_END,
                   IGN = TG_CHAT_KEY_IGNORED;

struct key_row {
    const char *bytes;
    size_t length;   // 0: strlen
    int home, utf8;
    bool closed;     // input ends after the bytes (else a time-out)
    unsigned kind;
    unsigned value;  // function keys: the chat; Enter: the byte; text: its length
    size_t consumed; // bytes the key takes (0: all)
};

void check_keys(const key_row *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        const key_row &r = rows[i];
        const std::string bytes(r.bytes, r.length != 0 ? r.length : std::strlen(r.bytes));
        feed f = feed_of(bytes, r.closed);
        const tg_chat_key k = tg_chat_key_decode(feed_read, &f, 5, r.home, r.utf8);
        std::string shown;
        for (unsigned char c : bytes) {
            char hex[8];
            std::snprintf(hex, sizeof hex, c < 0x20 || c >= 0x7F ? "\\x%02x" : "%c", c);
            shown += hex;
        }
        SCOPED_TRACE("row " + std::to_string(i) + ": " + shown);
        EXPECT_EQ(k.kind, r.kind);
        if (r.kind == FN || r.kind == ENTER) {
            EXPECT_EQ(k.value, r.value);
        }
        if (r.kind == TEXT) {
            EXPECT_EQ(k.length, r.value);
            EXPECT_EQ(std::string(k.bytes, k.length), bytes.substr(0, k.length));
        }
        EXPECT_EQ(f.at, r.consumed != 0 ? r.consumed : bytes.size());
    }
}

TEST(ChatKeyDecode, XtermForms)
{
    const key_row rows[] = {
        // plain keys
        {"\r", 0, 0, 1, false, ENTER, '\r', 0},
        {"\n", 0, 0, 1, false, ENTER, '\n', 0},
        {"\x7f", 0, 0, 1, false, BS, 0, 0},
        {"\b", 0, 0, 1, false, BS, 0, 0},
        {"\t", 0, 0, 1, false, TAB, 0, 0},
        {"\x03", 0, 0, 1, false, INTR, 0, 0},
        {"\x01", 0, 0, 1, false, IGN, 0, 0},
        {"a", 0, 0, 1, false, TEXT, 1, 0},
        // arrows, both forms
        {"\x1b[A", 0, 0, 1, false, UP, 0, 0},
        {"\x1b[B", 0, 0, 1, false, DOWN, 0, 0},
        {"\x1b[C", 0, 0, 1, false, RIGHT, 0, 0},
        {"\x1b[D", 0, 0, 1, false, LEFT, 0, 0},
        {"\x1bOA", 0, 0, 1, false, UP, 0, 0},
        {"\x1bOB", 0, 0, 1, false, DOWN, 0, 0},
        {"\x1bOC", 0, 0, 1, false, RIGHT, 0, 0},
        {"\x1bOD", 0, 0, 1, false, LEFT, 0, 0},
        {"\x1b[1;5C", 0, 0, 1, false, RIGHT, 0, 0}, // Ctrl+Right: still right
        // Shift+Up / Shift+Down, Page Up / Page Down
        {"\x1b[1;2A", 0, 0, 1, false, PBACK, 0, 0},
        {"\x1b[1;2B", 0, 0, 1, false, PFWD, 0, 0},
        {"\x1b[5~", 0, 0, 1, false, PBACK, 0, 0},
        {"\x1b[6~", 0, 0, 1, false, PFWD, 0, 0},
        {"\x1b[T", 0, 0, 1, false, PBACK, 0, 0},
        {"\x1b[S", 0, 0, 1, false, PFWD, 0, 0},
        // F1..F10
        {"\x1bOP", 0, 0, 1, false, FN, 1, 0},
        {"\x1bOQ", 0, 0, 1, false, FN, 2, 0},
        {"\x1bOR", 0, 0, 1, false, FN, 3, 0},
        {"\x1bOS", 0, 0, 1, false, FN, 4, 0},
        {"\x1b[11~", 0, 0, 1, false, FN, 1, 0},
        {"\x1b[12~", 0, 0, 1, false, FN, 2, 0},
        {"\x1b[13~", 0, 0, 1, false, FN, 3, 0},
        {"\x1b[14~", 0, 0, 1, false, FN, 4, 0},
        {"\x1b[15~", 0, 0, 1, false, FN, 5, 0},
        {"\x1b[17~", 0, 0, 1, false, FN, 6, 0},
        {"\x1b[18~", 0, 0, 1, false, FN, 7, 0},
        {"\x1b[19~", 0, 0, 1, false, FN, 8, 0},
        {"\x1b[20~", 0, 0, 1, false, FN, 9, 0},
        {"\x1b[21~", 0, 0, 1, false, FN, 10, 0},
        {"\x1b[16~", 0, 0, 1, false, IGN, 0, 0}, // no key has that number
        {"\x1b[23~", 0, 0, 1, false, IGN, 0, 0}, // F11: no chat
        // the Linux console's F1..F5
        {"\x1b[[A", 0, 0, 1, false, FN, 1, 0},
        {"\x1b[[B", 0, 0, 1, false, FN, 2, 0},
        {"\x1b[[C", 0, 0, 1, false, FN, 3, 0},
        {"\x1b[[D", 0, 0, 1, false, FN, 4, 0},
        {"\x1b[[E", 0, 0, 1, false, FN, 5, 0},
        {"\x1b[[Z", 0, 0, 1, false, IGN, 0, 0},
        // Shift+F1..F10: the ";2" forms
        {"\x1b[1;2P", 0, 0, 1, false, FN, 11, 0},
        {"\x1b[1;2Q", 0, 0, 1, false, FN, 12, 0},
        {"\x1b[1;2R", 0, 0, 1, false, FN, 13, 0},
        {"\x1b[1;2S", 0, 0, 1, false, FN, 14, 0},
        {"\x1bO2P", 0, 0, 1, false, FN, 11, 0},
        {"\x1bO1;2S", 0, 0, 1, false, FN, 14, 0},
        {"\x1b[11;2~", 0, 0, 1, false, FN, 11, 0},
        {"\x1b[15;2~", 0, 0, 1, false, FN, 15, 0},
        {"\x1b[17;2~", 0, 0, 1, false, FN, 16, 0},
        {"\x1b[18;2~", 0, 0, 1, false, FN, 17, 0},
        {"\x1b[19;2~", 0, 0, 1, false, FN, 18, 0},
        {"\x1b[20;2~", 0, 0, 1, false, FN, 19, 0},
        {"\x1b[21;2~", 0, 0, 1, false, FN, 20, 0},
        {"\x1b[1;5P", 0, 0, 1, false, IGN, 0, 0}, // Ctrl+F1: nothing
        // Shift+F3..F10 as F13..F20
        {"\x1b[25~", 0, 0, 1, false, FN, 13, 0},
        {"\x1b[26~", 0, 0, 1, false, FN, 14, 0},
        {"\x1b[28~", 0, 0, 1, false, FN, 15, 0},
        {"\x1b[29~", 0, 0, 1, false, FN, 16, 0},
        {"\x1b[31~", 0, 0, 1, false, FN, 17, 0},
        {"\x1b[32~", 0, 0, 1, false, FN, 18, 0},
        {"\x1b[33~", 0, 0, 1, false, FN, 19, 0},
        {"\x1b[34~", 0, 0, 1, false, FN, 20, 0},
        {"\x1b[27~", 0, 0, 1, false, IGN, 0, 0},
        // Home / End / Delete
        {"\x1b[H", 0, 0, 1, false, HOME, 0, 0},
        {"\x1bOH", 0, 0, 1, false, HOME, 0, 0},
        {"\x1b[1~", 0, 0, 1, false, HOME, 0, 0},
        {"\x1b[7~", 0, 0, 1, false, HOME, 0, 0},
        {"\x1b[F", 0, 0, 1, false, END, 0, 0},
        {"\x1bOF", 0, 0, 1, false, END, 0, 0},
        {"\x1b[4~", 0, 0, 1, false, END, 0, 0},
        {"\x1b[8~", 0, 0, 1, false, END, 0, 0},
        {"\x1b[3~", 0, 0, 1, false, DEL, 0, 0},
        // bracketed paste
        {"\x1b[200~", 0, 0, 1, false, PASTE_ON, 0, 0},
        {"\x1b[201~", 0, 0, 1, false, PASTE_OFF, 0, 0},
        // Escape alone, before a key, with a letter (Alt+x)
        {"\x1b", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b\x1b[A", 0, 0, 1, false, UP, 0, 0},
        {"\x1b\x1b", 0, 0, 1, false, IGN, 0, 0},
        {"\x1bx", 0, 0, 1, false, IGN, 0, 0},
        // one key at a time: the rest stays unread
        {"\x1b[Axyz", 0, 0, 1, false, UP, 0, 3},
        {"\x1bOPq", 0, 0, 1, false, FN, 1, 3},
        // truncated sequences: ignored after the time-out, closed at the end
        {"\x1b[", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[1;", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[15", 0, 0, 1, false, IGN, 0, 0},
        {"\x1bO", 0, 0, 1, false, IGN, 0, 0},
        {"\x1bO2", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[[", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[", 0, 0, 1, true, CLOSED, 0, 0},
        {"\x1bO", 0, 0, 1, true, CLOSED, 0, 0},
        {"\x1b", 0, 0, 1, true, CLOSED, 0, 0},
        // unknown, with an intermediate byte, too long: all of it read
        {"\x1b[Z", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[99~", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[ A", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[?1;2c", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[1111111111111111111111111111111111111111~", 0, 0, 1, false, IGN, 0, 0},
        {"\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1;1A", 0, 0, 1, false, IGN, 0, 0},
    };
    check_keys(rows, sizeof rows / sizeof rows[0]);
}

TEST(ChatKeyDecode, Characters)
{
    const key_row rows[] = {
        {"\xC3\xA9", 0, 0, 1, false, TEXT, 2, 0},                 // é
        {"\xE6\x97\xA5", 0, 0, 1, false, TEXT, 3, 0},             // 日
        {"\xF0\x9F\x98\x80", 0, 0, 1, false, TEXT, 4, 0},         // 😀
        {"\xCC\x81", 0, 0, 1, false, TEXT, 2, 0},                 // a combining mark alone
        {"\xF0\x9F\x98\x80x", 0, 0, 1, false, TEXT, 4, 4},        // one character at a time
        {"\xC3", 0, 0, 1, false, TEXT, 1, 0},                     // cut short: the byte alone
        {"\xE6\x97", 0, 0, 1, false, TEXT, 1, 0},
        {"\xFF", 0, 0, 1, false, TEXT, 1, 0},                     // never a lead byte
        {"\x80", 0, 0, 1, false, TEXT, 1, 0},
        {"\xC0\xAF", 0, 0, 1, false, TEXT, 1, 1},                 // overlong: not a lead
        {"\xED\xA0\x80", 0, 0, 1, false, TEXT, 1, 3},             // a surrogate
        {"\x9b", 0, 0, 1, false, TEXT, 1, 0},                     // no 8-bit CSI on UTF-8
        // Latin-1: every byte a character; 8-bit CSI is a key
        {"\xE9", 0, 0, 0, false, TEXT, 1, 0},
        {"\xC3\xA9", 0, 0, 0, false, TEXT, 1, 1},
        {"\xA0", 0, 0, 0, false, TEXT, 1, 0},
        {"\x9b" "A", 0, 0, 0, false, UP, 0, 0},
        {"\x9b" "1;2B", 0, 0, 0, false, PFWD, 0, 0},
        {"\x9b" "17~", 0, 0, 0, false, FN, 6, 0},
        {"\x9b" "200~", 0, 0, 0, false, PASTE_ON, 0, 0},
        // nothing, or the end
        {"", 0, 0, 1, false, NONE, 0, 0},
        {"", 0, 0, 1, true, CLOSED, 0, 0},
    };
    check_keys(rows, sizeof rows / sizeof rows[0]);
}

TEST(ChatKeyDecode, HomeConsole)
{
    const key_row rows[] = {
        {"\x9b" "0~", 0, 1, 0, false, FN, 1, 0},
        {"\x9b" "1~", 0, 1, 0, false, FN, 2, 0}, // not Home here
        {"\x9b" "3~", 0, 1, 0, false, FN, 4, 0}, // not Delete here
        {"\x9b" "9~", 0, 1, 0, false, FN, 10, 0},
        {"\x9b" "10~", 0, 1, 0, false, FN, 11, 0},
        {"\x9b" "19~", 0, 1, 0, false, FN, 20, 0},
        {"\x9b" "20~", 0, 1, 0, false, IGN, 0, 0},
        {"\x1b[5~", 0, 1, 0, false, FN, 6, 0},
        {"\x9b" "A", 0, 1, 0, false, UP, 0, 0},
        {"\x9b" "B", 0, 1, 0, false, DOWN, 0, 0},
        {"\x9b" "C", 0, 1, 0, false, RIGHT, 0, 0},
        {"\x9b" "D", 0, 1, 0, false, LEFT, 0, 0},
        {"\x9b" "T", 0, 1, 0, false, PBACK, 0, 0},
        {"\x9b" "S", 0, 1, 0, false, PFWD, 0, 0},
        {"\x9b" " A", 0, 1, 0, false, HOME, 0, 0}, // shifted Left
        {"\x9b" " @", 0, 1, 0, false, END, 0, 0},  // shifted Right
        {"\x9b" "?~", 0, 1, 0, false, IGN, 0, 0},  // Help
        {"\x9b" "12;0;0;0;0;0;0;0|", 0, 1, 0, false, RESIZE, 0, 0},
        {"\x9b" "11;0|", 0, 1, 0, false, IGN, 0, 0},
        {"\x9b" "200~", 0, 1, 0, false, PASTE_ON, 0, 0},
        {"\x9b" "201~", 0, 1, 0, false, PASTE_OFF, 0, 0},
        {"\x9b", 0, 1, 0, false, IGN, 0, 0},
        {"\x9b" "1", 0, 1, 0, true, CLOSED, 0, 0},
        {"\xE9", 0, 1, 0, false, TEXT, 1, 0},
        // on a UTF-8 home console 8-bit CSI still introduces keys
        {"\x9b" "4~", 0, 1, 1, false, FN, 5, 0},
    };
    check_keys(rows, sizeof rows / sizeof rows[0]);
}

// ---- editing ----------------------------------------------------------------------

void reset_history()
{
    tg_chat_history_count = 0;
    tg_chat_history_recall = -1;
}

// The line being edited and what the keys did.
struct session {
    char line[TG_CHAT_LINE_SIZE];
    size_t capacity;
    size_t length = 0;
    size_t caret = 0;
    int paste = 0;
    int utf8;
    int special = 1;
    unsigned completes = 0; // lines completed
    bool closed = false;
    std::string last;      // the last completed line

    session(int u, size_t cap = TG_CHAT_LINE_SIZE) : capacity(cap), utf8(u) { line[0] = '\0'; }

    // Decodes and applies every key of `bytes`; a key of kind NONE at the
    // end when `idle` (the wait ran out).
    void keys(const std::string &bytes, bool idle = false)
    {
        feed f = feed_of(bytes);
        while (f.at < f.length) {
            const tg_chat_key k = tg_chat_key_decode(feed_read, &f, 5, 0, utf8);
            apply(k);
        }
        if (idle) {
            const tg_chat_key k = tg_chat_key_decode(feed_read, &f, 5, 0, utf8);
            EXPECT_EQ(k.kind, NONE);
            apply(k);
        }
    }

    void apply(const tg_chat_key &k)
    {
        const tg_chat_edit_result r =
            tg_chat_edit_apply(&k, line, capacity, &length, &caret, special, utf8, &paste);
        ASSERT_LT(length, capacity);
        ASSERT_EQ(line[length], '\0');
        ASSERT_EQ(std::strlen(line), length);
        ASSERT_LE(caret, length);
        if (r == TG_CHAT_EDIT_COMPLETE) {
            ++completes;
            last = std::string(line, length);
            length = 0;
            caret = 0;
            line[0] = '\0';
        } else if (r == TG_CHAT_EDIT_CLOSED) {
            closed = true;
        }
    }

    std::string text() const { return std::string(line, length); }
};

const char *const kLeft = "\x1b[D";
const char *const kRight = "\x1b[C";
const char *const kHome = "\x1b[H";
const char *const kEnd = "\x1b[F";
const char *const kDel = "\x1b[3~";
const char *const kBs = "\x7f";
const char *const kUp = "\x1b[A";
const char *const kDown = "\x1b[B";
const char *const kPasteOn = "\x1b[200~";
const char *const kPasteOff = "\x1b[201~";

std::string cat(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const std::string &p : parts)
        out += p;
    return out;
}

struct edit_row {
    int utf8;
    size_t capacity;
    std::string keys;
    std::string line;   // the line afterwards
    size_t caret;       // the caret afterwards (bytes)
};

void check_edits(const edit_row *rows, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        reset_history();
        const edit_row &r = rows[i];
        session s(r.utf8, r.capacity);
        s.keys(r.keys);
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(s.text(), r.line);
        EXPECT_EQ(s.caret, r.caret);
        EXPECT_EQ(s.completes, 0u);
        EXPECT_EQ(s.paste, 0);
    }
}

const std::string kE_ACUTE = "e\xCC\x81";                       // e + combining acute
const std::string kEMOJI = "\xF0\x9F\x98\x80";                  // 😀
const std::string kFLAG = "\xF0\x9F\x87\xA9\xF0\x9F\x87\xAA";   // two regional indicators
const std::string kFAMILY = "\xF0\x9F\x91\xA9\xE2\x80\x8D\xF0\x9F\x91\xA7"; // 👩‍👧
const std::string kNI = "\xE6\x97\xA5";                         // 日
const std::string kHON = "\xE6\x9C\xAC";                        // 本

TEST(ChatEdit, Utf8WholeCharacters)
{
    const size_t L = TG_CHAT_LINE_SIZE;
    const edit_row rows[] = {
        {1, L, "h\xC3\xA9llo", "h\xC3\xA9llo", 6},
        {1, L, cat({"h\xC3\xA9", kBs}), "h", 1},
        {1, L, cat({"h\xC3\xA9llo ", kNI, kHON, "x", kLeft, kLeft, kBs, kHome, kDel, "X"}),
         "X\xC3\xA9llo " + kHON + "x", 1},
        {1, L, cat({"a", kEMOJI, "b", kLeft, kBs}), "ab", 1},
        {1, L, cat({"a", kEMOJI, "b", kLeft, kLeft, kDel}), "ab", 1},
        {1, L, cat({kEMOJI, "b", kHome, kRight, "Z"}), kEMOJI + "Zb", 5},
        {1, L, cat({kE_ACUTE, "x", kLeft, kBs}), "x", 0},
        {1, L, cat({kE_ACUTE, "x", kHome, kDel}), "x", 0},
        {1, L, cat({kE_ACUTE, kHome, kRight}), kE_ACUTE, 3},
        {1, L, cat({"a", kFLAG, kBs}), "a", 1},
        {1, L, cat({kFAMILY, kLeft}), kFAMILY, 0},
        {1, L, cat({"a", kFAMILY, kBs}), "a", 1},
        {1, L, cat({"ac", kLeft, "b"}), "abc", 2},
        {1, L, cat({"ac", kLeft, kNI}), "a" + kNI + "c", 4},
        {1, L, cat({"abc", kHome, kEnd, "d"}), "abcd", 4},
        {1, L, cat({"abc", kHome, kLeft, kBs}), "abc", 0},   // nothing before the start
        {1, L, cat({"abc", kRight, kDel}), "abc", 3},        // nothing after the end
        {1, L, cat({kBs, kDel, kLeft, kRight}), "", 0},
        // the capacity: a character that does not fit is left out whole
        {1, 8, "abcde" + kEMOJI, "abcde", 5},
        {1, 8, "abcde" + kEMOJI + "\xC3\xA9", "abcde\xC3\xA9", 7},
        {1, 6, "ab" + kNI + kHON + "c", "ab" + kNI, 5},
        {1, 6, cat({"ab", kNI, kHome, kHON}), "ab" + kNI, 0},
        {1, 2, "xy", "x", 1},
        {1, 1, "xy", "", 0},
        // a Tab with text typed, keys of no meaning
        {1, L, "ab\t", "ab", 2},
        {1, L, "ab\x1b[5~\x1b[Z\x1bx", "ab", 2},
    };
    check_edits(rows, sizeof rows / sizeof rows[0]);
}

TEST(ChatEdit, Latin1Bytes)
{
    const size_t L = TG_CHAT_LINE_SIZE;
    const edit_row rows[] = {
        {0, L, "caf\xE9", "caf\xE9", 4},
        {0, L, cat({"caf\xE9", kBs}), "caf", 3},
        {0, L, cat({"\xC3\xA9", kBs}), "\xC3", 1},    // two Latin-1 characters
        {0, L, cat({"\xE0\xE9", kLeft, "x"}), "\xE0x\xE9", 2},
        {0, L, cat({"\xE0\xE9\xF6", kHome, kRight, kDel}), "\xE0\xF6", 1},
        {0, L, cat({"ab", kHome, kEnd, "\xFF"}), "ab\xFF", 3},
        {0, 4, "abcd", "abc", 3},
    };
    check_edits(rows, sizeof rows / sizeof rows[0]);
}

TEST(ChatEdit, CompleteAndClose)
{
    reset_history();
    session s(1);
    s.keys("hello\r");
    EXPECT_EQ(s.completes, 1u);
    EXPECT_EQ(s.last, "hello");
    s.keys("\n"); // an empty line completes too (it reads now)
    EXPECT_EQ(s.completes, 2u);
    EXPECT_EQ(s.last, "");

    // Tab on an empty line is /swap; with text it does nothing.
    s.keys("\t");
    EXPECT_EQ(s.completes, 3u);
    EXPECT_EQ(s.last, "/swap");
    s.keys("x\t");
    EXPECT_EQ(s.completes, 3u);
    s.keys(kBs);

    // Function keys replace what was typed with "/peer n".
    s.keys("half typed\x1bOR");
    EXPECT_EQ(s.completes, 4u);
    EXPECT_EQ(s.last, "/peer 3");
    s.keys("\x1b[21;2~");
    EXPECT_EQ(s.last, "/peer 20");
    s.keys("\x1b[1;2S");
    EXPECT_EQ(s.last, "/peer 14");

    // Ctrl-C closes the input.
    s.keys("abc\x03");
    EXPECT_TRUE(s.closed);

    // Without the special keys: no Tab, no function keys, no history.
    reset_history();
    session p(1);
    p.special = 0;
    p.keys("\t\x1bOP\x1b[A");
    EXPECT_EQ(p.completes, 0u);
    EXPECT_EQ(p.text(), "");
    p.keys("7\r");
    EXPECT_EQ(p.last, "7");
    EXPECT_EQ(tg_chat_history_count, 0u);
}

TEST(ChatEdit, BracketedPaste)
{
    struct row {
        std::string pasted;
        std::string line;
    };
    const row rows[] = {
        {"one\rtwo", "one\ntwo"},                 // terminals paste CR
        {"one\ntwo", "one\ntwo"},
        {"one\r\ntwo", "one\ntwo"},               // CR LF: one break
        {"one\r\rtwo", "one\n\ntwo"},             // a blank line stays
        {"one\n\ntwo", "one\n\ntwo"},
        {"one\r\n\r\ntwo", "one\n\ntwo"},
        {"a\tb", "a b"},
        {"\r", "\n"},
        {"x\x1b[Ay", "xy"},                       // keys inside mean nothing
        {"\xC3\xA9" + kEMOJI, "\xC3\xA9" + kEMOJI},
    };
    for (const row &r : rows) {
        reset_history();
        session s(1);
        s.keys(kPasteOn + r.pasted + kPasteOff);
        EXPECT_EQ(s.completes, 0u);
        EXPECT_EQ(s.text(), r.line);
        EXPECT_EQ(s.paste, 0);
        s.keys("\r");
        EXPECT_EQ(s.completes, 1u) << "Enter after the paste sends it";
        EXPECT_EQ(s.last, r.line);
    }

    // Into the middle of a line.
    session m(1);
    m.keys(cat({"ad", kLeft, kPasteOn, "b\rc", kPasteOff}));
    EXPECT_EQ(m.text(), "ab\ncd");
    EXPECT_EQ(m.caret, 4u);

    // A paste that fills the line: the rest of it is dropped, not pieces of
    // it after a gap; typing goes on after the paste.
    session f(1, 8);
    f.keys(cat({kPasteOn, "abcdef", kEMOJI, "gh", kPasteOff}));
    EXPECT_EQ(f.text(), "abcdef");
    f.keys("x");
    EXPECT_EQ(f.text(), "abcdefx");

    // A paste whose end never comes ends when the wait runs out.
    session n(1);
    n.keys(kPasteOn + std::string("lost end\r"), true);
    EXPECT_EQ(n.paste, 0);
    EXPECT_EQ(n.text(), "lost end\n");
    n.keys("\r");
    EXPECT_EQ(n.completes, 1u);

    // The input closing inside a paste closes the line.
    session c(1);
    c.keys(kPasteOn + std::string("abc"));
    tg_chat_key closed{};
    closed.kind = CLOSED;
    c.apply(closed);
    EXPECT_TRUE(c.closed);
    EXPECT_EQ(c.paste, 0);
}

TEST(ChatEdit, History)
{
    reset_history();
    session s(1);
    s.keys("first\rsecond\rsecond\r");
    EXPECT_EQ(tg_chat_history_count, 2u) << "the same line twice is kept once";
    s.keys(kUp);
    EXPECT_EQ(s.text(), "second");
    EXPECT_EQ(s.caret, 6u);
    s.keys(kUp);
    EXPECT_EQ(s.text(), "first");
    s.keys(kUp);
    EXPECT_EQ(s.text(), "first") << "the oldest stays";
    s.keys(kDown);
    EXPECT_EQ(s.text(), "second");
    s.keys(kDown);
    EXPECT_EQ(s.text(), "") << "past the newest the line is empty";
    EXPECT_EQ(tg_chat_history_recall, -1);
    s.keys(kDown);
    EXPECT_EQ(s.text(), "");

    // A recalled line is edited and sent like a typed one.
    s.keys(cat({kUp, kBs, "D\r"}));
    EXPECT_EQ(s.last, "seconD");
    EXPECT_EQ(tg_chat_history_recall, -1);
    EXPECT_EQ(tg_chat_history_count, 3u);

    // 16 lines are kept; the oldest go first.
    reset_history();
    session h(1);
    for (int i = 1; i <= 20; ++i)
        h.keys("line " + std::to_string(i) + "\r");
    EXPECT_EQ(tg_chat_history_count, TG_CHAT_HISTORY_LINES);
    for (unsigned i = 0; i < TG_CHAT_HISTORY_LINES + 2; ++i)
        h.keys(kUp);
    EXPECT_EQ(h.text(), "line 5");

    // A recalled line longer than the buffer is cut to whole characters.
    reset_history();
    session u(1);
    u.keys(kNI + kHON + "\r");
    session small(1, 6);
    small.keys(kUp);
    EXPECT_EQ(small.text(), kNI);
    session tiny(1, 3);
    tiny.keys(kUp);
    EXPECT_EQ(tiny.text(), "");
    reset_history();
}

TEST(ChatEdit, Columns)
{
    struct row {
        std::string text;
        int utf8;
        size_t columns;
    };
    const row rows[] = {
        {"abc", 1, 3},
        {kNI + kHON, 1, 4},
        {kEMOJI, 1, 2},
        {kE_ACUTE, 1, 1},
        {"a\nb", 1, 3}, // a pasted line break shows as a space
        {"caf\xE9", 0, 4},
        {"\x85", 0, 0}, // a C1 control on Latin-1
        {"", 1, 0},
    };
    for (const row &r : rows)
        EXPECT_EQ(tg_chat_edit_columns(r.text.data(), r.text.size(), r.utf8), r.columns)
            << r.text;
}

} // namespace
