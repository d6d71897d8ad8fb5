/*
 * Keeps the console presentation settings in file-scope globals and turns them into the control
 * sequences of the colour roles, without any per-stream state. The charset and terminal-colour
 * answers start unresolved at -1. They are filled in from the platform on first query and then
 * cached. tg_console_ui_color_active combines the colour mode, the interactive flag and the cached
 * terminal answer, and the role, reset, end-of-line and screen writers all go through it, so they
 * emit nothing while colour is off. Entering and leaving the full screen are paired through a
 * flag, and the test mode writes raw sequences whatever the settings.
 */
#include "tg_console_ui.h"

#include "tg_platform_term.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

// The setter rejects anything above AUTO, so this stays in 0..2.
unsigned g_color_mode = TG_CONSOLE_UI_COLOR_AUTO;
int g_interactive = 0;
unsigned g_theme = TG_CONSOLE_UI_THEME_PLAIN;
// Once resolved it holds a TG_MTPROTO_CHARSET value, so the locale is asked at most once until the
// charset is set explicitly.
int g_charset = -1;        // -1: follow the locale
// Becomes 0 or 1 after the first terminal_takes_color call; tg_console_ui_set_terminal_color can
// force either answer or put it back to -1.
int g_terminal_color = -1; // -1: ask the platform
// Set only by a successful enter_screen and cleared by leave_screen, so leave writes its reset
// only after an enter really painted the screen.
int g_screen_entered = 0;
// This and g_caps_answered change only in tg_console_caps_note_size_query and are read back
// together by tg_console_caps_get.
unsigned g_caps_state = TG_CONSOLE_CAPS_UNKNOWN;
int g_caps_answered = 0;

// Both tables are indexed directly by role number, so their length must match the role enum; role
// sequence lookups fold larger numbers to normal first.
constexpr unsigned kRoles = 8;

// Sequences by role: dark theme, plain theme.
constexpr const char *kDark[kRoles] = {
    "\033[0;32;41m",   // normal: pen 2 on pen 1
    "\033[0;1;33;41m", // peer
    "\033[0;1;32;41m", // self
    "\033[0;30;41m",   // system
    "\033[0;7m",       // alert
    "\033[0;1;32;41m", // current: as self
    "\033[0;1;33;41m", // sent: as peer
    "\033[0;30;41m",   // meta: as system
};
constexpr const char *kPlain[kRoles] = {
    "\033[0m",     // normal
    "\033[0;1;33m", // peer
    "\033[0;1m",   // self
    "\033[0;33m",  // system
    "\033[0;7m",   // alert
    "\033[0;1m",   // current: as self
    "\033[0;1;33m", // sent: as peer
    "\033[0;33m",  // meta: as system
};

// Evaluated at compile time: walks both tables and compares every sequence length with the
// embedded field width.
constexpr bool sequences_fit()
{
    for (unsigned i = 0; i < kRoles; ++i) {
        if (std::string_view(kDark[i]).size() > TG_CONSOLE_UI_SEQUENCE_MAX ||
            std::string_view(kPlain[i]).size() > TG_CONSOLE_UI_SEQUENCE_MAX)
            return false;
    }
    return true;
}
// An overlong sequence becomes a build error here instead of being cut off by the "%.16s" field at
// run time.
static_assert(sequences_fit(), "a role sequence is longer than its embedded field");

// Resolves only on the first call: the output must be a terminal (1) and both the dumb and
// no-colour checks must answer 0. The cached result means later environment changes are not seen.
bool terminal_takes_color()
{
    if (g_terminal_color < 0)
        g_terminal_color = tg_platform_term_output_is_terminal() == 1 &&
                                   tg_platform_term_dumb() == 0 &&
                                   tg_platform_term_no_color() == 0
                               ? 1
                               : 0;
    return g_terminal_color == 1;
}

// Skipping a null stream lets every role, reset and end-of-line writer accept null.
void put(FILE *stream, const char *text)
{
    if (stream != nullptr)
        std::fputs(text, stream);
}

} // namespace

// An out-of-range mode leaves the current mode unchanged rather than clamping it.
void tg_console_ui_set_color_mode(unsigned mode)
{
    if (mode <= TG_CONSOLE_UI_COLOR_AUTO)
        g_color_mode = mode;
}

unsigned tg_console_ui_color_mode() { return g_color_mode; }

// Normalises any non-zero value to 1 because tg_console_ui_color_active compares against 1
// exactly.
void tg_console_ui_set_interactive(int interactive) { g_interactive = interactive != 0 ? 1 : 0; }

int tg_console_ui_interactive() { return g_interactive; }

void tg_console_ui_set_theme(unsigned theme)
{
    if (theme <= TG_CONSOLE_UI_THEME_PLAIN)
        g_theme = theme;
}

unsigned tg_console_ui_theme() { return g_theme; }

// An explicit value replaces the locale answer for good; values above UTF-8 are ignored.
void tg_console_ui_set_charset(unsigned charset)
{
    if (charset <= TG_MTPROTO_CHARSET_UTF8)
        g_charset = static_cast<int>(charset);
}

// For example, the first call under a UTF-8 locale stores UTF-8, and every later call returns it
// without asking the platform again.
unsigned tg_console_ui_charset()
{
    if (g_charset < 0)
        g_charset = tg_platform_term_locale_utf8() == 1 ? TG_MTPROTO_CHARSET_UTF8
                                                        : TG_MTPROTO_CHARSET_LATIN1;
    return static_cast<unsigned>(g_charset);
}

// Only 0 and 1 stick; any other value, such as 5, restores -1, so the next auto-mode check asks
// the platform again.
void tg_console_ui_set_terminal_color(int allowed)
{
    g_terminal_color = allowed == 0 || allowed == 1 ? allowed : -1;
}

void tg_console_caps_note_size_query(int answered)
{
    // Each call overwrites the previous result, so only the latest size query counts.
    g_caps_state = answered != 0 ? TG_CONSOLE_CAPS_FULL_SCREEN : TG_CONSOLE_CAPS_SIZE_QUERY_FAILED;
    g_caps_answered = answered != 0 ? 1 : 0;
}

void tg_console_caps_get(unsigned *state, int *size_query_answered)
{
    if (state != nullptr)
        *state = g_caps_state;
    if (size_query_answered != nullptr)
        *size_query_answered = g_caps_answered;
}

// ON wins outright; OFF fails the AUTO test and gives 0. Short-circuiting means the platform is
// queried only in auto mode with an interactive console.
int tg_console_ui_color_active()
{
    if (g_color_mode == TG_CONSOLE_UI_COLOR_ON)
        return 1;
    return g_color_mode == TG_CONSOLE_UI_COLOR_AUTO && g_interactive == 1 && terminal_takes_color()
               ? 1
               : 0;
}

const char *tg_console_ui_role_sequence(unsigned role)
{
    // For example, role 9 in the dark theme yields kDark[0]; any theme other than dark uses the
    // plain table.
    if (role >= kRoles)
        role = TG_CONSOLE_UI_ROLE_NORMAL;
    return g_theme == TG_CONSOLE_UI_THEME_DARK ? kDark[role] : kPlain[role];
}

const char *tg_console_ui_role_string(unsigned role)
{
    // Returning "" instead of null lets callers paste the result into output unconditionally.
    return tg_console_ui_color_active() == 1 ? tg_console_ui_role_sequence(role) : "";
}

void tg_console_ui_role(FILE *stream, unsigned role) { put(stream, tg_console_ui_role_string(role)); }

void tg_console_ui_reset(FILE *stream)
{
    put(stream, tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_NORMAL));
}

const char *tg_console_ui_end_line_sequence()
{
    // The dark theme erases to the end of the row before the newline, so the background colour
    // fills the rest of the line; every other case is a bare newline.
    return tg_console_ui_color_active() == 1 && g_theme == TG_CONSOLE_UI_THEME_DARK ? "\033[K\n"
                                                                                    : "\n";
}

void tg_console_ui_end_line(FILE *stream) { put(stream, tg_console_ui_end_line_sequence()); }

void tg_console_ui_enter_screen(FILE *stream)
{
    // Applies only with colours active and the dark theme; otherwise nothing is written and the
    // flag stays clear.
    if (stream == nullptr || tg_console_ui_color_active() != 1 ||
        g_theme != TG_CONSOLE_UI_THEME_DARK)
        return;
    // The normal colours must be set before the clear so that the cleared screen takes the dark
    // background.
    std::fputs(kDark[TG_CONSOLE_UI_ROLE_NORMAL], stream);
    std::fputs("\033[H\033[J", stream);
    // Flushes so the painted screen appears before any later buffered output.
    std::fflush(stream);
    g_screen_entered = 1;
}

void tg_console_ui_leave_screen(FILE *stream)
{
    if (stream == nullptr || g_screen_entered == 0)
        return;
    // Resets all attributes and moves to a fresh line so that following output does not inherit
    // the dark background.
    std::fputs("\033[0m\n", stream);
    std::fflush(stream);
    g_screen_entered = 0;
}

void tg_console_ui_print_message_text(FILE *stream, const char *text)
{
    // Passes the theme's end-of-line sequence so that received message lines are padded with the
    // background as well.
    tg_mtproto_print_message_text(stream, text, tg_console_ui_charset(),
                                  tg_console_ui_end_line_sequence());
}

void tg_console_ui_print_cache_text(FILE *stream, const char *text)
{
    // Only the charset is passed, with no end-of-line sequence.
    tg_mtproto_print_cache_text(stream, text, tg_console_ui_charset());
}

namespace {

// The UTF-8 form of a code point (at most 4 bytes) into out[5].
void utf8_encode(uint32_t cp, char out[5])
{
    // Worked example: 0xE9 is below 0x800, so it takes two bytes: 0xC0|(0xE9>>6) = 0xC3 and
    // 0x80|(0xE9&0x3F) = 0xA9.
    size_t n = 0;
    if (cp < 0x80) {
        out[n++] = static_cast<char>(cp);
    } else if (cp < 0x800) {
        out[n++] = static_cast<char>(0xC0 | (cp >> 6));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out[n++] = static_cast<char>(0xE0 | (cp >> 12));
        out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out[n++] = static_cast<char>(0xF0 | (cp >> 18));
        out[n++] = static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out[n++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out[n++] = static_cast<char>(0x80 | (cp & 0x3F));
    }
    // The terminator needs the fifth byte whenever four bytes are written.
    out[n] = '\0';
}

} // namespace

int tg_mtproto_console_ui_test(FILE *stream)
{
    // A null stream is the only failure case; every other path returns 0.
    if (stream == nullptr)
        return 2;
    const unsigned charset = tg_console_ui_charset();
    std::fprintf(stream, "display layer: %s, charset: %s\n\n", "latin1-transcode",
                 charset == TG_MTPROTO_CHARSET_UTF8 ? "utf8" : "latin1");
    std::fputs("pens (foreground): ", stream);
    // Shows each pen 0..7 as a digit in that foreground colour, resetting after every digit.
    for (int pen = 0; pen < 8; ++pen)
        std::fprintf(stream, "\033[3%dm%d\033[0m ", pen, pen);
    std::fputs("\npens (background): ", stream);
    for (int pen = 0; pen < 8; ++pen)
        std::fprintf(stream, "\033[32;4%dm%d\033[30;4%dm%d\033[0m ", pen, pen, pen, pen);
    std::fputs("\nattributes: \033[1mbold\033[0m \033[4munderline\033[0m \033[7minverse\033[0m\n",
               stream);
    static constexpr const char *kRoleNames[kRoles] = {"normal", "peer",    "self", "system",
                                                       "alert",  "current", "sent", "meta"};
    std::fputs("dark theme roles:", stream);
    // Uses kDark directly, not the role string, so the preview appears even when colours are off
    // or the plain theme is set.
    for (unsigned role = 0; role < kRoles; ++role)
        std::fprintf(stream, " %s%s", kDark[role], kRoleNames[role]);
    std::fputs("\033[0m\n", stream);
    static constexpr uint32_t kGlyphs[] = {0xE4, 0xE9, 0xDF, 0xA9, 0x201C, 0x201D, 0x2013, 0x2019,
                                           0x2026, 0x1F1E9, 0x1F680, 0x4E2D};
    std::fputs("glyphs:", stream);
    for (uint32_t cp : kGlyphs) {
        std::fprintf(stream, " U+%04X=", static_cast<unsigned>(cp));
        // In UTF-8 the code point is encoded here; otherwise the display layer chooses its own
        // output for it.
        if (charset == TG_MTPROTO_CHARSET_UTF8) {
            char utf8[5];
            utf8_encode(cp, utf8);
            std::fputs(utf8, stream);
        } else {
            tg_mtproto_print_display_codepoint(stream, cp);
        }
    }
    static constexpr uint32_t kEmoji[] = {0x1F600, 0x1F602, 0x1F609, 0x1F622, 0x2764, 0x1F44D,
                                          0x1F44E, 0x1F525, 0x1F389, 0x1F64F, 0x1F937, 0x2705};
    std::fputs("\nemoticons:", stream);
    for (uint32_t cp : kEmoji) {
        const char *e = tg_mtproto_display_emoticon(cp);
        // A code point with no mapping prints as "?".
        std::fprintf(stream, " U+%04X=%s", static_cast<unsigned>(cp), e != nullptr ? e : "?");
    }
    std::fputs("\n", stream);
    std::fflush(stream);
    return 0;
}
