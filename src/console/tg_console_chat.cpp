// The chat session: start-up, the main loop, the command table, switching,
// adding through search and resolve, reading and sending.
#include "tg_console_chat.h"
#include "tg_console_files.h"

#include "tg_chat_engine.h"
#include "tg_console.h"
#include "tg_console_account.h"
#include "tg_console_tui.h"
#include "tg_console_ui.h"
#include "tg_deadline.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_platform_paste.h"
#include "tg_report.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

// Label of the chat's own failure lines (for example "chat: input-closed", "chat:
// auth-file-unusable") and of the lines printed by report_end after the session ends.
constexpr const char *kLabel = "chat";
// The same text as TG_ACCOUNT_LABEL_HISTORY_PEER, so history failures written to a quiet file read
// like those of the one-shot history command.
constexpr const char *kHistoryLabel = "mtproto messages.getHistory(peer)";
constexpr const char *kSearchLabel = "mtproto contacts.search";
// Size of the ring of ids of messages sent in this session; auto-read skips those ids, and the
// 17th sent message overwrites the oldest entry.
constexpr unsigned kSentRing = 16;
// Capacity of the send queue; send_line refuses a ninth message while eight are still waiting.
constexpr unsigned kPendingLines = 8;
// A flood wait up to this long holds a message back; a longer one fails it.
constexpr uint32_t kChatFloodWaitMax = 60;

// A message typed while the link was down, or whose answer was lost: sent
// (again, with the same random_id) once the connection is back.
struct pending_line {
    // Public index text of the chat at the moment the line was typed, so switching chats later
    // does not change where a queued message goes.
    char chat[32];
    char text[TG_MTPROTO_LATIN1_UTF8_SIZE];
    // Drawn once in send_line and reused on every retry, so a resend after a lost answer can come
    // back as RANDOM_ID_DUPLICATE, which send_pending counts as sent.
    uint32_t random_id[2];
    // 0 means no hold; send_pending sets it to now plus (seconds + 1) * 1000 when a flood wait of
    // at most kChatFloodWaitMax is answered.
    uint64_t not_before_ms; // a flood wait holds it back until then
};

// The whole state of the one chat session; a single global instance is zeroed and filled by
// tg_mtproto_auth_chat_file and then shared by every function in this file.
struct chat_session {
    // Borrowed from the caller and never copied; they must outlive the session because commands
    // such as resolve and list-peers are run with them again.
    const char *host, *port, *api_file, *auth_file, *dc_text, *cache;
    FILE *stream;
    // Parsed once in open_session; every exchange of the session goes through it together with the
    // kept context ctx.
    tg_mtproto_query_target target;
    char api_id[TG_MTPROTO_API_ID_SIZE];
    // Wiped in finish before returning.
    char api_hash[TG_MTPROTO_API_HASH_SIZE];
    tg_mtproto_auth_context ctx;
    // Public index text of the open chat; an empty string means no chat is chosen, and most
    // commands then print "Choose a chat first".
    char current[32];
    char label[TG_MTPROTO_PEER_LABEL_SIZE];
    // The chat and label before the last switch to a different chat; /swap returns there, and
    // remove_chat clears both.
    char previous[32];
    char previous_label[TG_MTPROTO_PEER_LABEL_SIZE];
    // Highest message id seen in the current chat; new-only reads show only ids above it, and 0
    // disables that filter.
    uint32_t last_seen;
    // 0 until open_chat has run for the current chat; run_loop calls open_chat while it is 0 and
    // the link is connected.
    int opened;
    // Own label shown in the prompt, filled by tg_mtproto_chat_load_own_label at start-up and on
    // /peers.
    char own[TG_MTPROTO_PEER_LABEL_SIZE];
    // Seconds between automatic reads, 0 when auto-read is off.
    unsigned interval;
    // Monotonic time of the last read attempt; key_wait and run_loop measure the next automatic
    // read from it.
    uint64_t last_read_ms;
    // Consecutive failed exchanges; note_failure closes the context on the third, and any success
    // resets it.
    unsigned failures;
    // 1 after "Connection lost" was printed and until "Connection restored."; it keeps each of the
    // two lines to one print per transition.
    int link_down;
    tg_chat_engine engine;
    // The line being edited in the main prompt with its length; run_loop and transfer_progress
    // both feed keys into it.
    char line[TG_CHAT_LINE_SIZE];
    size_t length;
    uint32_t sent[kSentRing];
    // Next slot of the sent ring, always below kSentRing.
    unsigned sent_next;
    tg_session_life life;
    pending_line pending[kPendingLines];
    // Number of queued messages; pending[0] is always the next one sent, and drop_first_pending
    // shifts the rest forward.
    unsigned pending_count;
    // Latched by login_ended() on the first answer that the login has ended; run_loop then returns
    // 2 and report_end prints ended_reason.
    int login_ended;
    char ended_reason[64];
};

// One chat session per process; every helper below reads and writes this instance.
chat_session g_s;
// The page last fetched; fetch_page overwrites it and read_chat saves and restores it around the
// extra fetch that only counts older messages.
tg_mtproto_message_text_list g_list;
// Peer rows parsed from the shown history page, used for sender names; add_chat reuses it for
// contacts.search results.
tg_mtproto_peer_cache g_senders;
// Scratch copy of the peer cache file loaded by public_rows and open_chat.
tg_mtproto_peer_cache g_rows;
// Buffer for queries built here; fetch_page uses only its first 64 bytes, add_chat all 512.
uint8_t g_query[512];

// The console stream every line of the session goes to.
FILE *S() { return g_s.stream; }

void system_line(const char *text) { tg_mtproto_chat_print_system_line(S(), text); }

// Lets the compiler check the format string against the arguments.
void system_linef(const char *format, ...) __attribute__((format(printf, 1, 2)));
void system_linef(const char *format, ...)
{
    // Longer results are cut at 299 bytes by vsnprintf.
    char text[300];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    system_line(text);
}

// Plain lines: a transcript line in the layout, else printed.
void plain_line(const char *text)
{
    // In the full-screen layout the line joins the transcript; otherwise it is printed; both paths
    // flush so the line appears at once.
    if (tg_console_tui_active()) {
        tg_console_tui_line(S(), text);
    } else {
        std::fputs(text, S());
        std::fputs("\n", S());
    }
    std::fflush(S());
}

// Copies a temporary file to the console line by line (into the layout when
// active; lines cut at 511 bytes); at most `limit` bytes (0: all).
void replay(FILE *file, size_t limit)
{
    if (file == nullptr)
        return;
    // Flushed before rewinding so that what a command just wrote is read back.
    std::fflush(file);
    std::rewind(file);
    // Room for one capture line plus its newline and the NUL.
    char line[TG_CONSOLE_TUI_CAPTURE_LINE + 2];
    size_t total = 0;
    while (std::fgets(line, sizeof line, file) != nullptr) {
        size_t n = std::strlen(line);
        const bool whole = n > 0 && line[n - 1] == '\n';
        // Stops before the first line that would pass the limit; for example with limit 100, 90
        // bytes shown and a 20-byte line next, nothing more is copied.
        if (limit != 0 && total + n > limit)
            break;
        total += n;
        if (tg_console_tui_active()) {
            // The layout takes lines without their newline.
            if (whole)
                line[n - 1] = '\0';
            tg_console_tui_line(S(), line);
            // In the layout the rest of an overlong line is discarded; outside it the cut piece
            // gets its own newline and the rest comes out in the next pieces.
            if (!whole) {
                int c;
                while ((c = std::fgetc(file)) != EOF && c != '\n') {
                }
            }
        } else {
            std::fputs(line, S());
            if (!whole)
                std::fputs("\n", S());
        }
    }
    std::fflush(S());
}

FILE *quiet_open()
{
    // A temporary file collects a command's report lines; when none can be made the null device is
    // used, so writes vanish and a replay copies nothing.
    FILE *q = std::tmpfile();
    return q != nullptr ? q : std::fopen(tg_platform_null_device(), "w+");
}

void quiet_close(FILE *q)
{
    // Accepts null, since quiet_open can fail both ways.
    if (q != nullptr)
        std::fclose(q);
}

// 1 when the console charset is UTF-8; it chooses the sent tick over "[ok]" and decides whether
// typed text is checked or converted from Latin-1.
int charset_utf8() { return tg_console_ui_charset() == TG_MTPROTO_CHARSET_UTF8 ? 1 : 0; }

// The status line: the chat, and the state of the link once it was lost.
void make_status(char *status, size_t capacity)
{
    // Nothing is appended before the first drop; "- connecting..." while down, and "- connected"
    // once at least one drop has happened.
    tg_mtproto_chat_tui_status(g_s.label[0] != '\0' ? g_s.label : nullptr, status, capacity);
    const char *state = g_s.life.state == TG_SESSION_LIFE_DOWN ? "connecting..."
                        : g_s.life.drops > 0                   ? "connected"
                                                               : nullptr;
    if (state != nullptr) {
        const size_t n = std::strlen(status);
        // Appended into the remaining capacity, so a full status line is cut rather than overrun.
        std::snprintf(status + n, capacity - n, "- %s ", state);
    }
}

void status_update()
{
    char status[128];
    make_status(status, sizeof status);
    // The status line exists only in the layout.
    if (tg_console_tui_active())
        tg_console_tui_status(S(), status);
}

void show_prompt()
{
    // Redrawn with the text typed so far, so a line printed above the prompt does not lose the
    // user's input.
    tg_mtproto_chat_show_prompt(S(), g_s.own, g_s.current[0] != '\0' ? g_s.label : nullptr,
                                g_s.line, g_s.length, tg_chat_input_raw);
}

void handle_resize()
{
    // Acts only on a pending resize, and redraws the prompt only when the layout was redrawn
    // (tg_console_tui_resize returned 1).
    if (tg_console_tui_active() && tg_console_tui_resize_pending()) {
        char status[128];
        make_status(status, sizeof status);
        if (tg_console_tui_resize(S(), status) == 1)
            show_prompt();
    }
}

// ---- prompts ----------------------------------------------------------------------------

// Shows `prompt` and reads one trimmed line with the editor. 0, or 2 with
// "<label>: input-closed" / "<label>: input-empty".
int prompt_line(const char *prompt, char *buffer, size_t capacity, int required,
                const char *label)
{
    // Each leading newline of the prompt becomes a blank line before it; "\nPeer index: " from
    // choose_first_chat gives one blank line and then "Peer index: ".
    const char *shown = prompt;
    while (*shown == '\n') {
        if (tg_console_tui_active())
            tg_console_tui_line(S(), "");
        else
            std::fputs("\n", S());
        ++shown;
    }
    // The chat prompt is saved and restored, so after this question the main prompt comes back
    // unchanged.
    char saved_prompt[TG_CONSOLE_TUI_PROMPT_SIZE];
    tg_text_copy(saved_prompt, sizeof saved_prompt, tg_console_tui_prompt());
    if (tg_console_tui_active()) {
        tg_console_tui_set_prompt(shown);
        tg_console_tui_input(S(), tg_console_tui_prompt(), "", 0);
    } else {
        std::fputs(shown, S());
    }
    std::fflush(S());
    size_t length = 0;
    buffer[0] = '\0';
    // The main line's caret is kept aside while this separate line is edited from position 0.
    const size_t saved_caret = tg_chat_caret;
    tg_chat_caret = 0;
    int rc = 0;
    // A return of 0 is the 3600-second timeout with no line, so the loop keeps waiting and handles
    // resizes meanwhile; a negative return means input closed, a positive one a completed line.
    for (;;) {
        rc = tg_mtproto_chat_read_line_edit(buffer, capacity, &length, 3600, tg_chat_input_raw,
                                            0, S());
        if (rc != 0)
            break;
        if (tg_console_tui_active() && tg_console_tui_resize_pending()) {
            char status[96];
            tg_mtproto_chat_tui_status(g_s.label[0] != '\0' ? g_s.label : nullptr, status,
                                       sizeof status);
            if (tg_console_tui_resize(S(), status) == 1)
                tg_console_tui_input(S(), tg_console_tui_prompt(), buffer, length);
        }
    }
    tg_chat_caret = saved_caret;
    tg_console_tui_set_prompt(saved_prompt);
    // Input closed: the label's line is printed and 2 returned, the buffer left as it was.
    if (rc < 0) {
        char text[160];
        std::snprintf(text, sizeof text, "%s: input-closed", label);
        plain_line(text);
        return 2;
    }
    tg_console_trim_ascii_space(buffer);
    // With required set an empty line after trimming fails; without it an empty answer is returned
    // as 0 so callers can treat it as a cancel.
    if (required && buffer[0] == '\0') {
        char text[160];
        std::snprintf(text, sizeof text, "%s: input-empty", label);
        plain_line(text);
        return 2;
    }
    return 0;
}

// ---- the cache ----------------------------------------------------------------------------

uint32_t public_rows()
{
    // The cache file is loaded on every call so changes made by commands are seen; a load failure
    // counts as zero rows, like an empty cache.
    if (tg_mtproto_load_peer_cache_file(g_s.cache, &g_rows) != TG_MTPROTO_PEER_CACHE_OK)
        return 0;
    return tg_mtproto_peer_cache_public_count(&g_rows);
}

bool all_digits(const char *text)
{
    // Null and empty are not digits; no length limit is applied.
    if (text == nullptr || text[0] == '\0')
        return false;
    for (const char *p = text; *p != '\0'; ++p)
        if (*p < '0' || *p > '9')
            return false;
    return true;
}

void show_list(const char *trailer)
{
    plain_line("");
    plain_line("Choose a chat:");
    plain_line("");
    // The current chat's row is passed so the list can mark it.
    tg_mtproto_print_peer_cache_public(g_s.cache, S(), g_s.current);
    if (trailer != nullptr)
        plain_line(trailer);
}

// Makes chat `index` current. 0, or -1 with its line.
int switch_chat(const char *index)
{
    // Only a number is accepted; the echoed text is cut at 64 bytes.
    if (!all_digits(index)) {
        char text[160];
        std::snprintf(text, sizeof text, "%.64s: use /peer <number>", index);
        system_line(text);
        return -1;
    }
    char label[TG_MTPROTO_PEER_LABEL_SIZE];
    // Loading the label also checks that the row exists before anything changes.
    if (tg_mtproto_load_peer_cache_label(g_s.cache, index, label, sizeof label) !=
        TG_MTPROTO_PEER_CACHE_OK) {
        char text[160];
        std::snprintf(text, sizeof text, "%.64s: peer-not-found", index);
        system_line(text);
        return -1;
    }
    // previous moves only when switching to a different chat from an existing one, so repeated
    // /swap alternates between two chats.
    if (std::strcmp(index, g_s.current) != 0 && g_s.current[0] != '\0') {
        tg_text_copy(g_s.previous, sizeof g_s.previous, g_s.current);
        tg_text_copy(g_s.previous_label, sizeof g_s.previous_label, g_s.label);
    }
    tg_text_copy(g_s.current, sizeof g_s.current, index);
    tg_text_copy(g_s.label, sizeof g_s.label, label);
    // last_seen and opened reset so run_loop calls open_chat for the new chat, which reads its
    // recent page from scratch; the day line is reset so the first message gets a date.
    g_s.last_seen = 0;
    g_s.opened = 0;
    tg_chat_day_shown = -1;
    // Written through a capture so the line lands in the layout when it is active.
    FILE *out = tg_console_tui_capture_begin(S());
    std::fputs("Current chat: ", out);
    tg_console_ui_print_cache_text(out, label);
    std::fputs("\n", out);
    tg_console_tui_capture_end(out, S());
    status_update();
    return 0;
}

// ---- reading --------------------------------------------------------------------------------

bool sent_by_us(uint32_t id)
{
    // Zero slots are empty ring entries and never match.
    for (uint32_t s : g_s.sent)
        if (s != 0 && s == id)
            return true;
    return false;
}

// Fetches one page of the current chat into g_list. 0, 2 or 3.
int fetch_page(const tg_mtproto_peer_ref *peer, uint32_t offset_id, uint32_t limit, FILE *quiet,
               tg_mtproto_rpc_result *result)
{
    tg_mtproto_tl_writer w;
    // The getHistory query is built into 64 bytes of g_query; a build that does not fit fails with
    // query-build-failed.
    tg_mtproto_tl_writer_init(&w, g_query, 64);
    if (tg_mtproto_build_messages_get_history_peer(&w, peer, offset_id, limit) !=
        TG_MTPROTO_TL_OK) {
        tg_report(quiet, kHistoryLabel, "query-build-failed");
        return 2;
    }
    // The send's status is passed through unchanged: 2 for a failure, 3 when no answer came in
    // time.
    const int rc = tg_mtproto_send_target_simple_query(&g_s.target, &g_s.ctx, g_query, w.position,
                                                       result, quiet, kHistoryLabel);
    if (rc != 0)
        return rc;
    if (tg_mtproto_parse_message_text_list(result->constructor, result->body,
                                           result->body_length, &g_list) != TG_MTPROTO_TL_OK) {
        tg_report(quiet, kHistoryLabel, "messages-parse-failed");
        return 2;
    }
    char debug[200];
    // A diagnostic summary of the page for the platform debug output, not shown on the console.
    std::snprintf(debug, sizeof debug,
                  "hist[%s]: kept=%lu page=%lu total=%lu trunc=%d unknown=0x%08lx failed=%lu "
                  "body=%lu",
                  g_s.current, static_cast<unsigned long>(g_list.count),
                  static_cast<unsigned long>(limit), static_cast<unsigned long>(g_list.total_count),
                  static_cast<int>(g_list.truncated), static_cast<unsigned long>(g_list.first_failed),
                  static_cast<unsigned long>(g_list.failed),
                  static_cast<unsigned long>(result->body_length));
    tg_platform_debug(debug);
    return 0;
}

// Reads the current chat and renders on `render`: `limit` newest messages;
// with new_only only those above *last_seen (paging back up to 64 when more
// arrived, and one line counting those beyond); `mark_unread` puts the
// "--- new messages ---" line before the last `mark_unread` incoming
// messages. 0, 2 or 3.
// A media message's text with its handle for /save: "[File report.pdf
// 2.5 MB #12]", "[Photo 1280x960 #13]" (the file looked up once), else
// "[File #12]"; a caption follows the handle. false for other messages.
bool media_handle(const tg_mtproto_message_text &m, char *out, size_t capacity, FILE *quiet)
{
    // Only messages with flag bit 9 set and a nonzero id get a handle, since the id is what /save
    // N refers to.
    if ((m.flags & (1u << 9)) == 0 || m.id == 0)
        return false;
    const char *placeholders[] = {TG_MTPROTO_MEDIA_TEXT_DOCUMENT, TG_MTPROTO_MEDIA_TEXT_PHOTO,
                                  TG_MTPROTO_MEDIA_TEXT_OTHER, TG_MTPROTO_MEDIA_TEXT_GEO};
    const char *caption = m.text;
    // A text equal to one of the placeholders means the message has no caption.
    for (const char *p : placeholders)
        if (std::strcmp(m.text, p) == 0)
            caption = "";
    char label[96];
    // A nonzero return means no file label was learnt; the fallback is the placeholder without its
    // first and last byte when there is no caption, else "Media".
    if (tg_chat_media_label(&g_s.target, &g_s.ctx, g_s.cache, g_s.current, m.id, label,
                            sizeof label, quiet) != 0) {
        // Not a file (a location, a poll), or not learnt now.
        if (caption[0] == '\0')
            std::snprintf(label, sizeof label, "%.*s", static_cast<int>(std::strlen(m.text) - 2),
                          m.text + 1);
        else
            tg_text_copy(label, sizeof label, "Media");
    }
    // For example label "Photo 1280x960", id 13 and caption "hi" give "[Photo 1280x960 #13] hi";
    // without a caption nothing follows the closing bracket.
    std::snprintf(out, capacity, "[%s #%lu]%s%s", label, static_cast<unsigned long>(m.id),
                  caption[0] != '\0' ? " " : "", caption);
    return true;
}

// Loads the chat's peer, fetches the newest `limit` messages, possibly a larger page and a
// counting page, then renders the kept page oldest first into `render` while diagnostics go to
// `quiet`.
int read_chat(uint32_t limit, int new_only, int show_own, int announce, uint32_t *last_seen,
              uint32_t *shown_out, uint32_t mark_unread, FILE *render, FILE *quiet)
{
    *shown_out = 0;
    tg_mtproto_peer_ref peer{};
    // The peer comes with its access hash from the cache file; failure returns 2 with the reason
    // written on quiet.
    if (tg_mtproto_load_peer_cache_peer(g_s.cache, g_s.current, &peer, quiet, kHistoryLabel) !=
        TG_MTPROTO_PEER_CACHE_OK)
        return 2;
    tg_mtproto_rpc_result result{};
    int rc = fetch_page(&peer, 0, limit, quiet, &result);
    if (rc != 0)
        return rc;
    // A null last_seen, or one holding 0, disables the new-only filter.
    const uint32_t seen = last_seen != nullptr ? *last_seen : 0;
    uint32_t skipped = 0;
    bool skipped_more = false;
    // A full page whose oldest message is still newer than last_seen may hide more new ones, so
    // the read is repeated with 64; for example limit 20, seen 500 and ids 540..521 refetch 64.
    if (new_only && seen != 0 && g_list.count == limit && limit < TG_CHAT_CATCH_UP_MAX &&
        g_list.entries[g_list.count - 1].id > seen) {
        // More may have arrived than one page shows: read back further.
        rc = fetch_page(&peer, 0, TG_CHAT_CATCH_UP_MAX, quiet, &result);
        if (rc != 0)
            return rc;
    }
    // Sender names from the page that is shown.
    tg_mtproto_peer_cache_clear(&g_senders);
    (void)tg_mtproto_parse_message_peers(result.constructor, result.body, result.body_length,
                                         &g_senders);
    // Only a full 64-message page whose oldest entry is still above last_seen starts the counting
    // fetch.
    if (new_only && seen != 0 && g_list.count == TG_CHAT_CATCH_UP_MAX &&
        g_list.entries[g_list.count - 1].id > seen) {
        // Count what lies beyond, up to 64 more, without keeping it.
        static tg_mtproto_message_text_list shown_page;
        // Static so the large list is not on the stack; g_list is put back after the count, so the
        // shown page is the one before.
        shown_page = g_list;
        const uint32_t oldest = g_list.entries[g_list.count - 1].id;
        // Fetches the 64 messages older than the shown page and counts those above last_seen; a
        // failed fetch simply leaves the count at 0.
        if (fetch_page(&peer, oldest, TG_CHAT_CATCH_UP_MAX, quiet, &result) == 0) {
            for (uint32_t i = 0; i < g_list.count; ++i)
                if (g_list.entries[i].id > seen)
                    ++skipped;
            // When that page is full as well and still above last_seen, the notice says "more
            // than"; for example 64 counted gives "more than 64 earlier new messages".
            skipped_more = g_list.count == TG_CHAT_CATCH_UP_MAX &&
                           g_list.entries[g_list.count - 1].id > seen;
        }
        g_list = shown_page;
    }
    // In basic groups and channels each message is tagged with the chat's label.
    const bool group = peer.type == TG_MTPROTO_PEER_CHAT || peer.type == TG_MTPROTO_PEER_CHANNEL;
    if (skipped > 0) {
        tg_console_ui_role(render, TG_CONSOLE_UI_ROLE_SYSTEM);
        std::fprintf(render, "(%s%lu earlier new messages not shown; /history shows recent ones)",
                     skipped_more ? "more than " : "", static_cast<unsigned long>(skipped));
        tg_console_ui_reset(render);
        tg_console_ui_end_line(render);
    }
    // The not-shown notice appears only in full reads, so automatic reads do not repeat it every
    // interval.
    if (g_list.failed > 0 && !new_only) {
        char notice[96];
        (void)tg_mtproto_format_not_shown(&g_list, notice, sizeof notice);
        tg_console_ui_role(render, TG_CONSOLE_UI_ROLE_SYSTEM);
        std::fputs(notice, render);
        tg_console_ui_reset(render);
        tg_console_ui_end_line(render);
    }
    // Where the unread marker goes: before the mark_unread-th incoming
    // message counted from the newest.
    uint32_t marker_before = 0xFFFFFFFFu;
    // Entries run newest first; with mark_unread 2 and incoming messages at indices 0 and 2, the
    // marker goes before index 2 and so appears above the last two incoming lines.
    if (mark_unread > 0) {
        uint32_t incoming = 0;
        for (uint32_t i = 0; i < g_list.count; ++i) {
            if (!g_list.entries[i].out && ++incoming == mark_unread) {
                marker_before = i;
                break;
            }
        }
        // Fewer incoming messages than mark_unread puts the marker before the oldest shown, since
        // all of them count as unread.
        if (marker_before == 0xFFFFFFFFu && incoming > 0)
            marker_before = g_list.count - 1; // all shown are unread
    }
    uint32_t highest = seen;
    // Walks from the oldest entry to the newest so the transcript reads in time order; highest
    // follows every id, shown or not.
    for (uint32_t k = g_list.count; k > 0; --k) {
        const uint32_t i = k - 1;
        const tg_mtproto_message_text &m = g_list.entries[i];
        if (m.id > highest)
            highest = m.id;
        // Already seen messages are skipped in new-only reads.
        if (new_only && seen != 0 && m.id <= seen)
            continue;
        // Own messages are hidden when show_own is 0, and in new-only reads when this session sent
        // them, since mark_sent already printed their tick.
        if (m.out && (!show_own || (new_only && sent_by_us(m.id))))
            continue;
        if (i == marker_before) {
            tg_console_ui_role(render, TG_CONSOLE_UI_ROLE_ALERT);
            std::fputs("--- new messages ---", render);
            tg_console_ui_reset(render);
            tg_console_ui_end_line(render);
        }
        char sender[TG_MTPROTO_PEER_LABEL_SIZE] = "";
        // The sender's label comes from the rows parsed off this page; a sender not found there
        // leaves info.sender null.
        if (!m.out && m.from.type != 0) {
            tg_mtproto_peer_cache_entry *e =
                tg_peer_cache_find(&g_senders, m.from.type, m.from.id_high, m.from.id_low);
            if (e != nullptr)
                tg_mtproto_peer_cache_entry_label(e, sender, sizeof sender);
        }
        tg_chat_render_info info{};
        if (m.date > 0) {
            // The date is shifted by the server time offset; a result of 0 or below falls back to
            // the raw date.
            const int64_t local = static_cast<int64_t>(m.date) - g_s.ctx.server_time_offset;
            info.date = local > 0 ? static_cast<uint32_t>(local) : m.date;
        }
        info.outgoing = m.out ? 1 : 0;
        info.chat_tag = group ? g_s.label : nullptr;
        info.own_label = g_s.own;
        info.sender = sender[0] != '\0' ? sender : nullptr;
        info.chat_label = g_s.label;
        info.quote = m.has_reply && m.quote[0] != '\0' ? m.quote : nullptr;
        info.text = m.text;
        // Static buffer reused for each message; the render call consumes it before the next
        // message.
        static char with_handle[TG_MTPROTO_MESSAGE_TEXT_SIZE + 32];
        if (media_handle(m, with_handle, sizeof with_handle, quiet))
            info.text = with_handle;
        tg_mtproto_chat_render_message(render, &info);
        ++*shown_out;
    }
    // last_seen advances to the highest id on the page even when nothing was shown.
    if (last_seen != nullptr)
        *last_seen = highest;
    // With announce and nothing shown, one line tells that the read did happen.
    if (*shown_out == 0 && announce)
        std::fputs("history refreshed\n", render);
    return 0;
}

// A failed exchange: counts it; the third closes the connection.
void note_failure()
{
    // The third consecutive failure closes the kept context and restarts the count.
    if (++g_s.failures >= 3) {
        tg_mtproto_close_auth_context(&g_s.ctx);
        g_s.failures = 0;
    }
}

// The single line for a lost and a restored connection.
void note_link(int ok)
{
    // Lines are printed only on a change between down and up.
    if (!ok && !g_s.link_down) {
        g_s.link_down = 1;
        system_line("Connection lost; reconnecting...");
    } else if (ok && g_s.link_down) {
        g_s.link_down = 0;
        system_line("Connection restored.");
    }
}

void print_notices()
{
    FILE *out = tg_console_tui_capture_begin(S());
    // The printer gets the alert and normal colour strings, the charset and the bell setting, with
    // the current chat passed alongside.
    tg_chat_notify_style style{tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_ALERT),
                               tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_NORMAL),
                               tg_console_ui_charset(), tg_chat_bell_enabled};
    (void)tg_mtproto_chat_print_notify_lines(out, g_s.cache, g_s.current, &style);
    tg_console_tui_capture_end(out, S());
}

void catch_up(FILE *quiet)
{
    // Runs only while background catch-up is on; /diff toggles it.
    if (!g_s.engine.catch_up)
        return;
    // Slices are followed to the end. A difference the service finds too
    // long needs nothing more here: the open chat is read from its history
    // by message id (64 back, with a count of the rest).
    int too_long = 0;
    (void)tg_mtproto_chat_catch_up_on_context(&g_s.target, &g_s.ctx, &g_s.engine.state, quiet,
                                              &too_long);
}

// Replays a render file when something was rendered, clearing the prompt
// line first outside the layout.
void show_rendered(FILE *render, bool clear_prompt)
{
    std::fflush(render);
    // After the flush, the file position is the number of bytes rendered; 0 or an error means
    // nothing to show.
    const long size = std::ftell(render);
    if (size <= 0)
        return;
    // Outside the layout the prompt line is erased in raw mode when the terminal size query did
    // not fail, otherwise a newline starts a fresh line.
    if (clear_prompt && !tg_console_tui_active()) {
        unsigned state = 0;
        int answered = 0;
        tg_console_caps_get(&state, &answered);
        if (tg_chat_input_raw && state != TG_CONSOLE_CAPS_SIZE_QUERY_FAILED)
            std::fputs("\r\033[K", S());
        else
            std::fputs("\n", S());
    }
    replay(render, 0);
}

void open_chat()
{
    // Outside the layout "Opening chat" is followed by one dot per failed attempt and a newline.
    std::fputs(tg_console_tui_active() ? "" : "Opening chat", S());
    std::fflush(S());
    uint32_t unread = 0;
    if (tg_mtproto_load_peer_cache_file(g_s.cache, &g_rows) == TG_MTPROTO_PEER_CACHE_OK) {
        // The row of the current public index gives the chat's unread count, 0 when the cache or
        // row cannot be loaded.
        const tg_mtproto_peer_cache_entry *e =
            tg_mtproto_peer_cache_public_entry(&g_rows, static_cast<uint32_t>(std::atoi(g_s.current)));
        if (e != nullptr)
            unread = e->unread;
    }
    uint32_t limit = TG_CHAT_READ_LIMIT;
    // At least as many unread as the read limit raise the page to unread + 1, capped at
    // TG_CHAT_CATCH_UP_MAX; with a read limit of 20, 30 unread read 31.
    if (unread >= limit)
        limit = unread + 1 < TG_CHAT_CATCH_UP_MAX ? unread + 1 : TG_CHAT_CATCH_UP_MAX;
    int rc = 2;
    FILE *render = nullptr;
    // Up to three attempts; each gets fresh quiet and render files so a failed attempt's partial
    // output is dropped, and the context is closed after each failure.
    for (int attempt = 0; attempt < 3; ++attempt) {
        FILE *quiet = quiet_open();
        if (render != nullptr)
            quiet_close(render);
        render = quiet_open();
        uint32_t shown = 0;
        g_s.last_seen = 0;
        tg_chat_day_shown = -1;
        // mark_unread is the unread count, so the new-messages line sits above exactly those.
        rc = read_chat(limit, 0, 1, 0, &g_s.last_seen, &shown, unread, render, quiet);
        quiet_close(quiet);
        if (rc == 0)
            break;
        tg_mtproto_close_auth_context(&g_s.ctx);
        if (!tg_console_tui_active()) {
            std::fputs(".", S());
            std::fflush(S());
        }
    }
    if (!tg_console_tui_active())
        std::fputs("\n", S());
    // Only a successful open marks the link as up and shows the page.
    if (rc == 0) {
        note_link(1);
        show_rendered(render, false);
    } else if (rc == 3) {
        system_line("No reply yet (slow link). Press Enter to retry reading.");
    } else {
        system_linef("Could not load recent messages now (error %d).", 2);
    }
    quiet_close(render);
    // Marked opened even after a failure, so run_loop does not reopen on every pass; Enter reads
    // again.
    g_s.opened = 1;
    show_prompt();
}

void auto_read()
{
    FILE *quiet = quiet_open();
    FILE *render = quiet_open();
    uint32_t shown = 0;
    // A new-only read of the current chat that keeps last_seen moving.
    const int rc = read_chat(TG_CHAT_READ_LIMIT, 1, 1, 0, &g_s.last_seen, &shown, 0, render, quiet);
    if (rc != 0) {
        // A failure is counted; the prompt line is cleared before the "Connection lost" line only
        // when that line is about to be printed.
        note_failure();
        if (!g_s.link_down && !tg_console_tui_active())
            std::fputs("\r\033[K", S());
        note_link(0);
        if (!tg_console_tui_active())
            show_prompt();
    } else {
        g_s.failures = 0;
        // Success resets the failure count and then runs the background catch-up, whose notices
        // are printed below.
        catch_up(quiet);
        const bool notices = tg_chat_nq != nullptr && tg_chat_nq->count > 0;
        // Nothing is printed when nothing was shown, no notice waits and the link was up, so a
        // quiet interval leaves the prompt untouched.
        if (shown > 0 || notices || g_s.link_down) {
            // With nothing rendered, show_rendered would not clear the prompt line, so it is
            // cleared here.
            if (!tg_console_tui_active() && shown == 0) {
                unsigned state = 0;
                int answered = 0;
                tg_console_caps_get(&state, &answered);
                std::fputs(tg_chat_input_raw && state != TG_CONSOLE_CAPS_SIZE_QUERY_FAILED
                               ? "\r\033[K"
                               : "\n",
                           S());
            }
            note_link(1);
            show_rendered(render, true);
            print_notices();
            show_prompt();
        }
    }
    quiet_close(render);
    quiet_close(quiet);
    // Set whether the read worked or not, so the next automatic try waits a full interval.
    g_s.last_read_ms = tg_platform_monotonic_ms();
}

// ---- commands -----------------------------------------------------------------------------

void read_now()
{
    if (g_s.current[0] == '\0') {
        system_line("Choose a chat first with /add name.");
        return;
    }
    FILE *quiet = quiet_open();
    FILE *render = quiet_open();
    uint32_t shown = 0;
    // The same new-only read as auto_read, but its failures are reported on the console.
    const int rc = read_chat(TG_CHAT_READ_LIMIT, 1, 1, 0, &g_s.last_seen, &shown, 0, render, quiet);
    if (rc == 0) {
        g_s.failures = 0;
        note_link(1);
        catch_up(quiet);
        show_rendered(render, false);
        print_notices();
    } else {
        note_failure();
        // 3 means no answer came in time; any other failure is reported with status 2.
        if (rc == 3)
            system_line("No reply yet (slow link). Press Enter to retry.");
        else
            system_linef("Could not read messages now (error %d).", 2);
    }
    quiet_close(render);
    quiet_close(quiet);
    g_s.last_read_ms = tg_platform_monotonic_ms();
}

// /history passes update_seen false so its read does not move last_seen; /read passes true.
void show_history(uint32_t limit, bool update_seen)
{
    if (g_s.current[0] == '\0') {
        system_line("Choose a chat first with /peers or /add name.");
        return;
    }
    FILE *quiet = quiet_open();
    FILE *render = quiet_open();
    uint32_t shown = 0;
    // The read works on a copy so last_seen changes only when update_seen asks for it.
    uint32_t seen = g_s.last_seen;
    tg_chat_day_shown = -1;
    const int rc = read_chat(limit, 0, 1, 1, &seen, &shown, 0, render, quiet);
    if (rc == 0) {
        if (update_seen)
            g_s.last_seen = seen;
        show_rendered(render, false);
    } else {
        // On failure the collected diagnostics are shown before the summary line.
        replay(quiet, 0);
        system_line(update_seen ? "Could not read messages now." : "Could not read message history now.");
    }
    quiet_close(render);
    quiet_close(quiet);
}

// True once a call answered that the login has ended.
bool login_ended()
{
    // Latches on the first LOGIN_ENDED error: copies its message and tells the life state once;
    // later calls return true without touching it again.
    const tg_session_life_last *last = tg_session_life_last_error();
    if (last->error == TG_SESSION_LIFE_ERROR_LOGIN_ENDED && !g_s.login_ended) {
        g_s.login_ended = 1;
        tg_text_copy(g_s.ended_reason, sizeof g_s.ended_reason, last->message);
        tg_session_life_note_ended(&g_s.life);
    }
    return g_s.login_ended != 0;
}

void mark_sent(uint32_t id)
{
    // An answer naming no id leaves the ring alone; only the tick is printed.
    if (id != 0) {
        // The last seen id stays: a message that arrived just before this
        // one is still shown by the next read; this one is skipped by id.
        g_s.sent[g_s.sent_next] = id;
        g_s.sent_next = (g_s.sent_next + 1) % kSentRing;
    }
    // Any confirmed send resets the failure count; the tick is coloured with the sent role and the
    // colour reset after it.
    g_s.failures = 0;
    char marker[64];
    std::snprintf(marker, sizeof marker, "%s%s%s",
                  tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_SENT),
                  charset_utf8() ? "[\xE2\x9C\x93]" : "[ok]",
                  tg_console_ui_role_string(TG_CONSOLE_UI_ROLE_NORMAL));
    plain_line(marker);
}

// What send_pending decided for the queued message: sent (dropped), keep (stays first) or failed
// (dropped).
enum class send_outcome { sent, keep, failed };

// Sends one waiting message with its random_id: sent (marked), kept for a
// later try (the link failed, so its answer may be lost; or a flood wait of
// up to a minute holds it back), or failed for good (with its line).
send_outcome send_pending(pending_line *p)
{
    FILE *quiet = quiet_open();
    uint32_t id = 0;
    // Cleared first so the last error reflects this exchange only.
    tg_session_life_clear_error();
    const int rc = tg_mtproto_auth_send_peer_again_on_context(
        &g_s.target, &g_s.ctx, g_s.cache, p->chat, p->text, p->random_id, &id, quiet);
    const tg_session_life_last *last = tg_session_life_last_error();
    send_outcome outcome = send_outcome::failed;
    // A RANDOM_ID_DUPLICATE answer means an earlier try was delivered; it is marked like a
    // success.
    if (rc == 0 || std::strcmp(last->message, "RANDOM_ID_DUPLICATE") == 0) {
        // (A duplicate: an earlier try got through and only its answer was lost.)
        mark_sent(id);
        outcome = send_outcome::sent;
    } else if (last->error == TG_SESSION_LIFE_ERROR_LOGIN_ENDED) {
        // The message is dropped; login_ended() then stops flush_pending and run_loop.
        outcome = send_outcome::failed; // the session ends at the next pass
    } else if (last->error == TG_SESSION_LIFE_ERROR_FLOOD_WAIT) {
        if (last->seconds <= kChatFloodWaitMax) {
            // For example a 30-second wait holds the message until now + 31000 ms; life_step
            // flushes it when that time has passed.
            p->not_before_ms = tg_platform_monotonic_ms() + (last->seconds + 1) * 1000ull;
            system_linef("Flood wait %lu s: the message is sent when it ends.",
                         static_cast<unsigned long>(last->seconds));
            outcome = send_outcome::keep;
        } else {
            system_linef("Message not sent: flood wait %lu s.",
                         static_cast<unsigned long>(last->seconds));
        }
    } else if (!g_s.ctx.connected) {
        note_link(0);
        system_line("Message pending: it is sent when the connection is back.");
        outcome = send_outcome::keep;
    } else {
        // Any other failure is counted and the message dropped, even when it may have arrived
        // without an answer.
        note_failure();
        replay(quiet, 0);
        system_line(rc == 3 ? "Message not confirmed. Press Enter to refresh."
                            : "Could not send message.");
    }
    quiet_close(quiet);
    return outcome;
}

void drop_first_pending()
{
    // Shifts the queue by one; callers only call it with at least one entry queued.
    std::memmove(&g_s.pending[0], &g_s.pending[1],
                 sizeof g_s.pending[0] * (g_s.pending_count - 1));
    --g_s.pending_count;
    // The freed last slot is wiped so its text and random_id do not linger.
    tg_mtproto_wipe(&g_s.pending[g_s.pending_count], sizeof g_s.pending[0]);
}

// Sends the waiting messages in order while the link is up and no flood
// wait holds the first back.
void flush_pending()
{
    // Each pass requires a connected life and context, a login still valid and the first message's
    // hold passed; a kept message stops the loop, sent or failed ones are dropped.
    while (g_s.pending_count > 0 && g_s.life.state == TG_SESSION_LIFE_CONNECTED &&
           g_s.ctx.connected && !login_ended() &&
           g_s.pending[0].not_before_ms <= tg_platform_monotonic_ms()) {
        if (send_pending(&g_s.pending[0]) == send_outcome::keep)
            return;
        drop_first_pending();
    }
}

void send_line(const char *text)
{
    if (g_s.current[0] == '\0') {
        system_line("Choose a chat first with /peers or /add name.");
        return;
    }
    // Static buffer for the Latin-1 conversion; the queue copies the payload, so reuse is
    // harmless.
    static char converted[TG_MTPROTO_LATIN1_UTF8_SIZE];
    const char *payload = text;
    // A UTF-8 console sends the text as typed after checking every sequence; otherwise the text is
    // converted from Latin-1, and if that conversion fails the typed bytes are sent as they are.
    if (charset_utf8()) {
        // The console delivers UTF-8 already: check it, send it as it is.
        const size_t n = std::strlen(text);
        for (size_t i = 0; i < n;) {
            const size_t k =
                tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(text + i), n - i, nullptr);
            if (k == 0) {
                system_line("Message not sent: the typed text is not valid UTF-8.");
                return;
            }
            i += k;
        }
    } else if (tg_mtproto_latin1_to_utf8(text, converted, sizeof converted)) {
        payload = converted;
    }
    // Checked before anything is queued or a random_id drawn.
    if (g_s.pending_count == kPendingLines) {
        system_line("Message not sent: too many messages are waiting for the connection.");
        return;
    }
    // Every message waits in the queue until it is confirmed, with the
    // random_id it keeps for every try.
    pending_line *p = &g_s.pending[g_s.pending_count++];
    tg_text_copy(p->chat, sizeof p->chat, g_s.current);
    tg_text_copy(p->text, sizeof p->text, payload);
    (void)tg_mtproto_draw_random_id(&p->random_id[0], &p->random_id[1]);
    p->not_before_ms = 0;
    // While the link is not connected the message only waits; life_step sends it later.
    if (g_s.life.state != TG_SESSION_LIFE_CONNECTED) {
        system_line("Message pending: it is sent when the connection is back.");
        return;
    }
    // Messages queued earlier go first, in order.
    if (g_s.pending_count > 1)
        system_line("Message pending: it is sent after the messages before it.");
    flush_pending();
}

void choose_after_list()
{
    char index[32];
    if (prompt_line("Peer index: ", index, sizeof index, 1, kLabel) == 0)
        (void)switch_chat(index);
}

void resolve_and_switch(const char *name)
{
    char username[128];
    // "@name" and a t.me link normalise to the same username; an empty result means nothing usable
    // was given.
    tg_mtproto_normalize_username(name, username, sizeof username);
    const char *fail_text = "Could not add that chat. Try @username or a t.me link.";
    if (username[0] == '\0') {
        system_line(fail_text);
        return;
    }
    FILE *quiet = quiet_open();
    tg_mtproto_close_auth_context(&g_s.ctx); // the command opens its own connection
    // The one-shot resolve command prints its report into quiet and merges the resolved rows into
    // the cache file.
    const int rc = tg_mtproto_auth_resolve_username_file(g_s.host, g_s.port, g_s.api_file,
                                                         g_s.auth_file, g_s.dc_text, username,
                                                         g_s.cache, quiet);
    quiet_close(quiet);
    if (rc != 0) {
        system_line(fail_text);
        return;
    }
    char index[32], label[TG_MTPROTO_PEER_LABEL_SIZE];
    // The resolved username is looked up in the saved cache; when found the chat is switched to,
    // otherwise the whole list is shown for a manual choice.
    if (tg_mtproto_peer_cache_find_username_public_index(g_s.cache, username, index, sizeof index,
                                                         label, sizeof label) ==
        TG_MTPROTO_PEER_CACHE_OK) {
        (void)switch_chat(index);
        return;
    }
    plain_line("");
    plain_line("Chat added. Cached chats:");
    plain_line("");
    tg_mtproto_print_peer_cache_public(g_s.cache, S(), g_s.current);
    plain_line("Type a number to switch.");
}

bool name_is_word(const char *text)
{
    // True only for ASCII letters, digits and underscores, so "abc_1" qualifies and "abc 1" does
    // not; add_chat uses it to decide whether a failed search falls back to resolving a username.
    if (text[0] == '\0')
        return false;
    for (const char *p = text; *p != '\0'; ++p) {
        const char c = *p;
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
              c == '_'))
            return false;
    }
    return true;
}

void add_chat(const char *argument)
{
    char name[128];
    // Copied and trimmed so an argument of only blanks asks the prompt below.
    tg_mtproto_peer_cache_copy_text(name, sizeof name, argument);
    tg_console_trim_ascii_space(name);
    if (name[0] == '\0') {
        // Not required: an empty answer is handled below with its own line.
        if (prompt_line("Name, username or t.me link: ", name, sizeof name, 0, kLabel) != 0)
            return;
    }
    // "@" names and t.me links skip the search and are resolved directly.
    if (name[0] == '@' || tg_mtproto_ascii_contains_ci(name, "t.me/")) {
        resolve_and_switch(name);
        return;
    }
    if (name[0] == '\0') {
        system_line("Type a name, username, or group to add.");
        return;
    }
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, g_query, sizeof g_query);
    // A search for at most 10 results; a name too long for the 512-byte query buffer fails here.
    if (tg_mtproto_build_contacts_search(&w, name, 10) != TG_MTPROTO_TL_OK) {
        system_line("Search text is too long.");
        return;
    }
    FILE *quiet = quiet_open();
    tg_mtproto_rpc_result result{};
    // Sent on the kept context with its own wait argument, not the simple query used for history.
    const int rc = tg_mtproto_send_target_query(&g_s.target, &g_s.ctx, g_query, w.position,
                                                &result, quiet, kSearchLabel, 600);
    bool chosen = false;
    if (rc != 0) {
        system_line("Could not search Telegram now.");
    } else if (result.constructor == TG_MTPROTO_RPC_ERROR) {
        system_line("No Telegram results for that search.");
    } else if (tg_mtproto_unpack_gzip_result(&result, quiet, kSearchLabel) != 0 ||
               tg_mtproto_parse_contacts_search_peer_cache(result.constructor, result.body,
                                                           result.body_length,
                                                           &g_senders) != TG_MTPROTO_TL_OK) {
        system_line("Could not read Telegram search results.");
    } else {
        // Printed numbers are i + 1 over all rows, including skipped own rows, so the answer n
        // maps straight to entries[n - 1] even when a number is missing from the list.
        uint32_t openable = 0;
        bool listed = false;
        FILE *out = tg_console_tui_capture_begin(S());
        for (uint32_t i = 0; i < g_senders.count; ++i) {
            const tg_mtproto_peer_cache_entry &e = g_senders.entries[i];
            if (e.self)
                continue;
            if (!listed) {
                std::fputs("Search results:\n", out);
                listed = true;
            }
            // Openable means a basic group, or any row that carries an access hash.
            const bool can_open = e.type == TG_MTPROTO_PEER_CHAT || e.has_access_hash;
            std::fprintf(out, "%lu. ", static_cast<unsigned long>(i + 1));
            if (e.title[0] != '\0') {
                tg_console_ui_print_cache_text(out, e.title);
                if (e.username[0] != '\0') {
                    std::fputs(" (@", out);
                    tg_console_ui_print_cache_text(out, e.username);
                    std::fputs(")", out);
                }
            } else if (e.username[0] != '\0') {
                std::fputs("@", out);
                tg_console_ui_print_cache_text(out, e.username);
            } else {
                std::fputs(tg_mtproto_peer_constructor_name(e.type), out);
            }
            const char *kind = e.type == TG_MTPROTO_PEER_USER ? (e.bot ? "bot" : "user")
                               : e.type == TG_MTPROTO_PEER_CHAT ? "group"
                                                                : "group/channel";
            std::fprintf(out, " [%s%s]\n", kind, can_open ? "" : ", cannot open");
            openable += can_open ? 1 : 0;
        }
        tg_console_tui_capture_end(out, S());
        if (openable == 0) {
            system_line("No openable Telegram results. Try @username or a t.me link.");
        } else {
            char answer[32];
            if (prompt_line("Choose result number (empty to cancel): ", answer, sizeof answer, 0,
                            kLabel) == 0) {
                // A non-digit answer becomes 0 and so "Result number not found."
                const long n = all_digits(answer) ? std::atol(answer) : 0;
                const tg_mtproto_peer_cache_entry *e =
                    n >= 1 && static_cast<uint32_t>(n) <= g_senders.count
                        ? &g_senders.entries[n - 1]
                        : nullptr;
                if (answer[0] == '\0') {
                    system_line("Search cancelled.");
                } else if (e == nullptr || e->self ||
                           !(e->type == TG_MTPROTO_PEER_CHAT || e->has_access_hash)) {
                    system_line("Result number not found.");
                } else {
                    char index[32], label[TG_MTPROTO_PEER_LABEL_SIZE];
                    // Adds the chosen row to the cache file and returns its public index and
                    // label, which switch_chat then opens.
                    if (tg_mtproto_peer_cache_add_selected(g_s.cache, e, index, sizeof index,
                                                           label, sizeof label,
                                                           quiet) != TG_MTPROTO_PEER_CACHE_OK) {
                        system_line("Could not add that chat.");
                    } else {
                        FILE *o = tg_console_tui_capture_begin(S());
                        std::fputs("Chat added: ", o);
                        tg_console_ui_print_cache_text(o, label[0] != '\0' ? label : "chat");
                        std::fputs(".\n", o);
                        tg_console_tui_capture_end(o, S());
                        (void)switch_chat(index);
                        chosen = true;
                    }
                }
            }
        }
    }
    quiet_close(quiet);
    // Whenever nothing was chosen (failed search, no results, cancel or a bad number), a
    // single-word name is tried once more as a username.
    if (!chosen) {
        if (name_is_word(name))
            resolve_and_switch(name);
    }
}

void remove_chat(const char *argument)
{
    char index[32];
    tg_text_copy(index, sizeof index, argument);
    tg_console_trim_ascii_space(index);
    // Without an argument the number is asked for; an empty answer fails.
    if (index[0] == '\0' &&
        prompt_line("Remove chat number: ", index, sizeof index, 1, kLabel) != 0)
        return;
    char label[TG_MTPROTO_PEER_LABEL_SIZE] = "";
    FILE *out = tg_console_tui_capture_begin(S());
    // Report lines of the removal go through the capture.
    const tg_mtproto_peer_cache_status st =
        tg_mtproto_peer_cache_remove_public_index(g_s.cache, index, label, sizeof label, out);
    if (st == TG_MTPROTO_PEER_CACHE_OK) {
        std::fputs("Removed ", out);
        tg_console_ui_print_cache_text(out, label[0] != '\0' ? label : "chat");
        std::fputs(".\n", out);
    }
    tg_console_tui_capture_end(out, S());
    if (st != TG_MTPROTO_PEER_CACHE_OK)
        return;
    // After any successful removal no chat is current and the previous chat is forgotten as well,
    // whichever row was removed.
    g_s.current[0] = '\0';
    g_s.label[0] = '\0';
    g_s.previous[0] = '\0';
    g_s.previous_label[0] = '\0';
    status_update();
    // With rows left the list is shown and a new chat asked for.
    if (public_rows() > 0) {
        show_list(nullptr);
        choose_after_list();
    } else {
        system_line("No cached chats. Add one with /add name.");
    }
}

void toggle_setting(const char *argument, bool active, void (*set)(bool))
{
    // Exactly "on" or "off" set the value; anything else, the empty argument included, toggles it.
    if (std::strcmp(argument, "on") == 0)
        set(true);
    else if (std::strcmp(argument, "off") == 0)
        set(false);
    else
        set(!active);
}

void set_color(bool on)
{
    tg_console_ui_set_color_mode(on ? TG_CONSOLE_UI_COLOR_ON : TG_CONSOLE_UI_COLOR_OFF);
}
void set_bell(bool on) { tg_chat_bell_enabled = on ? 1 : 0; }

void difftest()
{
    FILE *quiet = quiet_open();
    // The updates state is fetched first only when no pts is known yet.
    if (g_s.engine.state.pts == 0)
        (void)tg_mtproto_chat_get_updates_state_on_context(&g_s.target, &g_s.ctx,
                                                           &g_s.engine.state, quiet);
    system_linef("diff: pts=%lu seq=%lu date=%lu",
                 static_cast<unsigned long>(g_s.engine.state.pts),
                 static_cast<unsigned long>(g_s.engine.state.seq),
                 static_cast<unsigned long>(g_s.engine.state.date));
    // Drains the difference on the kept context and reports its status, the queued notices and the
    // new pts; the notices are then printed.
    const int rc = tg_mtproto_chat_drain_difference_on_context(&g_s.target, &g_s.ctx,
                                                              &g_s.engine.state, quiet);
    system_linef("diff: rc=%d queued=%lu new-pts=%lu", rc,
                 static_cast<unsigned long>(tg_chat_nq != nullptr ? tg_chat_nq->count : 0),
                 static_cast<unsigned long>(g_s.engine.state.pts));
    quiet_close(quiet);
    print_notices();
}

// ---- the life of the connection ----------------------------------------------------------

// Outside the layout a line about the link goes above the typed text.
void link_line(int ok)
{
    const int was_down = g_s.link_down;
    // Nothing to do when the state already matches; for example ok 1 while the link is up returns
    // at once.
    if (ok == !was_down)
        return;
    if (!tg_console_tui_active())
        std::fputs(tg_chat_input_raw ? "\r\033[K" : "\n", S());
    note_link(ok);
    if (!tg_console_tui_active())
        show_prompt();
}

// Between keys: notices a dropped link (closed, reset, a failed exchange, no
// pong), tries to reconnect when a try is due, and after a reconnect reads
// what was missed and sends what waits.
void life_step()
{
    const uint64_t now = tg_platform_monotonic_ms();
    FILE *quiet = quiet_open();
    // Kept to redraw the status line only when the state changed.
    const tg_session_life_state before = g_s.life.state;
    int back = 0;
    // The link was down but a command opened the context meanwhile, so the life is told it is
    // connected.
    if (g_s.life.state == TG_SESSION_LIFE_DOWN && g_s.ctx.connected) {
        // A command connected meanwhile.
        tg_session_life_note_connected(&g_s.life, now);
        back = 1;
    } else if (g_s.life.state == TG_SESSION_LIFE_DOWN) {
        // A reconnect try when one is due; 1 means the link is back.
        back = tg_session_life_reconnect(&g_s.life, &g_s.target, &g_s.ctx, now, quiet) == 1;
    } else if (tg_session_life_watch(&g_s.life, &g_s.ctx, now, quiet) != 0) {
        link_line(0);
    }
    quiet_close(quiet);
    if (g_s.life.state != before)
        status_update();
    if (!back) {
        // A line held back by a flood wait goes when the wait has passed.
        const unsigned waiting = g_s.pending_count;
        // Only a message held by a flood wait is retried here, once its time has passed; ordinary
        // queued messages wait for the reconnect path.
        if (waiting > 0 && g_s.pending[0].not_before_ms != 0 &&
            g_s.pending[0].not_before_ms <= now) {
            flush_pending();
            // The prompt is redrawn outside the layout when the queue got shorter.
            if (g_s.pending_count != waiting && !tg_console_tui_active())
                show_prompt();
        }
        return;
    }
    // Back: the open chat's missed messages (and the catch-up of the
    // others), then the messages that waited.
    if (g_s.current[0] != '\0' && g_s.opened)
        auto_read();
    else
        link_line(1);
    flush_pending();
    if (!tg_console_tui_active())
        show_prompt();
}

// Seconds the input may wait before the life needs a look: at most one
// while connected (a dropped link is noticed within a second).
unsigned life_wait(unsigned wait)
{
    // The life's own due time, capped at one second while connected and shortened to a flood hold
    // that ends sooner.
    const uint64_t now = tg_platform_monotonic_ms();
    uint64_t due_ms = tg_session_life_due_in(&g_s.life, now);
    if (g_s.life.state == TG_SESSION_LIFE_CONNECTED && due_ms > 1000)
        due_ms = 1000;
    if (g_s.pending_count > 0 && g_s.pending[0].not_before_ms > now &&
        g_s.pending[0].not_before_ms - now < due_ms)
        due_ms = g_s.pending[0].not_before_ms - now;
    // Rounded up to whole seconds: 1500 ms gives 2, 1000 gives 1, 0 gives 0.
    const uint64_t seconds = (due_ms + 999) / 1000;
    // The smaller of that and the caller's wait.
    return seconds < wait ? static_cast<unsigned>(seconds) : wait;
}

// Declared ahead because file_command acts on a line typed during a transfer.
int act(char *line);

// A line completed while a transfer ran, acted on when it ends.
char g_after_transfer[TG_CHAT_LINE_SIZE];
// Set while a transfer runs, so file_command refuses a second /send or /save started from the
// progress callback.
bool g_transfer_running;

// Between the parts of a file transfer: the progress in the status line
// (full-screen mode), the keys typed meanwhile (a line completed is kept
// for after the transfer) and the automatic read when it is due.
void transfer_progress(void *user, uint64_t done, uint64_t total)
{
    // `user` is the verb text passed by file_command.
    const char *verb = static_cast<const char *>(user);
    if (tg_console_tui_active()) {
        char status[96];
        // A total of 0 counts as done; for example 2.5e6 of 10e6 bytes shows "Sending: 2.5 of 10.0
        // MB (25%)".
        const unsigned percent = total > 0 ? static_cast<unsigned>(done * 100 / total) : 100;
        std::snprintf(status, sizeof status, "%s: %.1f of %.1f MB (%u%%)", verb,
                      static_cast<double>(done) / 1e6, static_cast<double>(total) / 1e6, percent);
        tg_console_tui_status(S(), status);
    }
    // Reads at most 256 pending keys per call, without waiting, and stops once one line is
    // completed.
    for (int keys = 0; keys < 256 && g_after_transfer[0] == '\0' &&
                       tg_platform_stdin_readable(0) == 1;
         ++keys) {
        const int rc = tg_mtproto_chat_read_line_edit(g_s.line, sizeof g_s.line, &g_s.length, 0,
                                                      tg_chat_input_raw, 1, S());
        if (rc < 0)
            break; // the main loop sees it after the transfer
        if (rc == 1) {
            tg_text_copy(g_after_transfer, sizeof g_after_transfer, g_s.line);
            // An empty completed line is stored as " " because an empty g_after_transfer means
            // none; act trims it back to empty, which reads new messages.
            if (g_after_transfer[0] == '\0')
                tg_text_copy(g_after_transfer, sizeof g_after_transfer, " ");
            g_s.length = 0;
            g_s.line[0] = '\0';
            tg_chat_caret = 0;
            show_prompt();
        }
    }
    // The automatic read still runs during a transfer when it is due and nothing is being typed.
    if (g_s.interval != 0 && g_s.length == 0 &&
        tg_platform_monotonic_ms() >= g_s.last_read_ms + static_cast<uint64_t>(g_s.interval) * 1000)
        auto_read();
}

// /send PATH [caption] and /save N [PATH] in the current chat; then a line
// completed meanwhile. 1 when that line ends the session.
int file_command(const char *arg, bool send)
{
    if (g_s.current[0] == '\0') {
        system_line("Choose a chat first with /peers or /add name.");
        return 0;
    }
    if (g_transfer_running) {
        system_line("A transfer is running; this waits for it.");
        return 0;
    }
    FILE *quiet = quiet_open();
    char result[1200];
    // Static and non-const because the progress callback receives them as `void *`.
    static char verb_send[] = "Sending", verb_save[] = "Saving";
    g_transfer_running = true;
    g_after_transfer[0] = '\0';
    // Both transfers get the session's target, context, cache and current chat, report into
    // `result`, and call transfer_progress between parts.
    const int rc = send ? tg_chat_send_file(&g_s.target, &g_s.ctx, g_s.cache, g_s.current, arg,
                                            transfer_progress, verb_send, result, sizeof result,
                                            quiet)
                        : tg_chat_save_file(&g_s.target, &g_s.ctx, g_s.cache, g_s.current, arg,
                                            transfer_progress, verb_save, result, sizeof result,
                                            quiet);
    g_transfer_running = false;
    status_update();
    if (rc == 0)
        note_link(1);
    // The transfer's result text is printed whether it worked or not.
    system_line(result);
    quiet_close(quiet);
    // A line completed during the transfer is acted on now; its return decides whether the session
    // ends.
    if (g_after_transfer[0] == '\0')
        return 0;
    char line[TG_CHAT_LINE_SIZE];
    tg_text_copy(line, sizeof line, g_after_transfer);
    g_after_transfer[0] = '\0';
    return act(line);
}

// ---- the command table ------------------------------------------------------------------
//
// Each handler gets the trimmed line and the text after the command word
// (empty for forms without one); 1 ends the session.

int cmd_read_now(char *, const char *)
{
    read_now();
    return 0;
}

int cmd_quit(char *, const char *)
{
    system_line("Bye.");
    return 1;
}

int cmd_help(char *, const char *)
{
    tg_mtproto_chat_print_help(S());
    return 0;
}

int cmd_color(char *, const char *arg)
{
    toggle_setting(arg, tg_console_ui_color_active() != 0, set_color);
    system_line(tg_console_ui_color_active() ? "Colors on." : "Colors off.");
    return 0;
}

int cmd_bell(char *, const char *arg)
{
    toggle_setting(arg, tg_chat_bell_enabled != 0, set_bell);
    system_line(tg_chat_bell_enabled ? "Bell on." : "Bell off.");
    return 0;
}

int cmd_swap(char *, const char *)
{
    if (g_s.previous[0] == '\0') {
        system_line("No previous chat yet.");
    } else {
        char index[32];
        tg_text_copy(index, sizeof index, g_s.previous);
        (void)switch_chat(index);
    }
    return 0;
}

int cmd_peers(char *, const char *)
{
    FILE *quiet = quiet_open();
    (void)tg_mtproto_chat_load_own_label(g_s.host, g_s.port, g_s.api_id, g_s.auth_file,
                                         g_s.dc_text, &g_s.ctx, g_s.cache, g_s.own,
                                         sizeof g_s.own, quiet);
    quiet_close(quiet);
    show_list("Type a number, /search text, or /add name.");
    return 0;
}

int cmd_history(char *, const char *)
{
    show_history(10, false);
    return 0;
}

// "/diff", "/diff on" or "/diff off" exactly.
int cmd_diff(char *line, const char *)
{
    // "/diff" (line[5] is the end) toggles; "/diff on" has 'o','n' at 6 and 7 and turns it on,
    // "/diff off" has 'f' at 7 and turns it off.
    g_s.engine.catch_up = line[5] == '\0' ? !g_s.engine.catch_up : line[6] == 'o' && line[7] == 'n';
    system_line(g_s.engine.catch_up ? "Background catch-up on." : "Background catch-up off.");
    return 0;
}

int cmd_difftest(char *, const char *)
{
    difftest();
    return 0;
}

int cmd_resize(char *, const char *)
{
    if (!tg_console_tui_active()) {
        system_line("Full-screen mode is not active.");
    } else {
        char status[96];
        tg_mtproto_chat_tui_status(g_s.label[0] != '\0' ? g_s.label : nullptr, status,
                                   sizeof status);
        // A return other than 1 means the layout was not redrawn.
        if (tg_console_tui_resize(S(), status) != 1)
            system_line("Window size unchanged.");
    }
    return 0;
}

int cmd_search(char *, const char *arg)
{
    char query[128];
    tg_text_copy(query, sizeof query, arg);
    if (query[0] == '\0' && prompt_line("Search: ", query, sizeof query, 0, kLabel) != 0)
        return 0;
    FILE *out = tg_console_tui_capture_begin(S());
    (void)tg_mtproto_peer_cache_search_public(g_s.cache, query, out, tg_console_ui_charset());
    tg_console_tui_capture_end(out, S());
    return 0;
}

int cmd_remove(char *, const char *arg)
{
    remove_chat(arg);
    return 0;
}

int cmd_add(char *, const char *arg)
{
    add_chat(arg);
    return 0;
}

int cmd_peer(char *, const char *arg)
{
    if (arg[0] == '\0') {
        show_list(nullptr);
        choose_after_list();
    } else {
        char index[32];
        // Returns 0 when the argument was copied as a valid index.
        if (tg_mtproto_chat_copy_peer_index(index, arg) == 0)
            (void)switch_chat(index);
        else
            system_line("Use /peer <number>.");
    }
    return 0;
}

int cmd_switch(char *line, const char *)
{
    (void)switch_chat(line);
    return 0;
}

// 1 when a line typed during the transfer ends the session.
int cmd_send_file(char *, const char *arg) { return file_command(arg, true) != 0 ? 1 : 0; }
int cmd_save_file(char *, const char *arg) { return file_command(arg, false) != 0 ? 1 : 0; }

int cmd_read(char *, const char *)
{
    show_history(TG_CHAT_READ_LIMIT, true);
    return 0;
}

int cmd_watch(char *line, const char *)
{
    uint32_t seconds = 0;
    // Seconds from 1 to 3600, or 0 for "off".
    if (tg_console_parse_watch_command(line, &seconds) != TG_CONSOLE_PARSE_OK) {
        system_line("Use /watch <seconds <= 3600> or /watch off.");
    } else if (seconds == 0) {
        g_s.interval = 0;
        system_line("Auto-read disabled.");
    } else {
        g_s.interval = seconds;
        system_linef("Auto-read every %lu second(s).", static_cast<unsigned long>(seconds));
    }
    return 0;
}

int cmd_send_text(char *line, const char *)
{
    send_line(line);
    return 0;
}

// How a row matches a line.
enum chat_form : uint8_t {
    // Key rows only fill the help's left column.
    CHAT_FORM_KEY,   // a key or a second help line: listed in help, never matched
    CHAT_FORM_EMPTY, // the empty line
    CHAT_FORM_EXACT, // the name and nothing else
    CHAT_FORM_ARG,   // the name, then blanks and an argument (or the end)
    CHAT_FORM_DIGITS, // a chat number
    CHAT_FORM_TEXT,   // anything no other row takes
};

// A row of the command table; name is null for rows matched by form alone.
struct chat_command {
    const char *name;
    chat_form form;
    // Gets the trimmed line and the argument; 1 ends the session.
    int (*run)(char *line, const char *arg);
    const char *usage; // help's left column; nullptr: not listed
    const char *help;
};

// Rows in the order help lists them; no line matches two rows.
constexpr chat_command kCommands[] = {
    {nullptr, CHAT_FORM_TEXT, cmd_send_text, "text", "send a message"},
    {nullptr, CHAT_FORM_EMPTY, cmd_read_now, "Enter", "read new messages now"},
    {nullptr, CHAT_FORM_DIGITS, cmd_switch, "number", "switch to chat number"},
    {nullptr, CHAT_FORM_KEY, nullptr, "F1..F10", "switch to chat 1..10 (shift: 11..20)"},
    {nullptr, CHAT_FORM_KEY, nullptr, "Tab", "back to the previous chat"},
    {nullptr, CHAT_FORM_KEY, nullptr, "Shift+Up/Down",
     "page through older messages (and back to live)"},
    {"/swap", CHAT_FORM_EXACT, cmd_swap, "/swap", "back to the previous chat"},
    {"swap", CHAT_FORM_EXACT, cmd_swap, nullptr, nullptr},
    {"/peers", CHAT_FORM_EXACT, cmd_peers, "/peers", "show cached chats"},
    {"/search", CHAT_FORM_ARG, cmd_search, "/search text", "find cached chats by name or username"},
    {"search", CHAT_FORM_ARG, cmd_search, nullptr, nullptr},
    {"/find", CHAT_FORM_ARG, cmd_search, nullptr, nullptr},
    {"find", CHAT_FORM_ARG, cmd_search, nullptr, nullptr},
    {"/add", CHAT_FORM_ARG, cmd_add, "/add name", "search Telegram and add a chat"},
    {"add", CHAT_FORM_ARG, cmd_add, nullptr, nullptr},
    {"/remove", CHAT_FORM_ARG, cmd_remove, "/remove n", "remove cached chat n"},
    {"remove", CHAT_FORM_ARG, cmd_remove, nullptr, nullptr},
    {"/delete", CHAT_FORM_ARG, cmd_remove, nullptr, nullptr},
    {"delete", CHAT_FORM_ARG, cmd_remove, nullptr, nullptr},
    {"/peer", CHAT_FORM_ARG, cmd_peer, nullptr, nullptr},
    {"peer", CHAT_FORM_ARG, cmd_peer, nullptr, nullptr},
    {"/history", CHAT_FORM_EXACT, cmd_history, "/history",
     "show recent messages without new-message filtering"},
    {"/read", CHAT_FORM_EXACT, cmd_read, nullptr, nullptr},
    {"/send", CHAT_FORM_ARG, cmd_send_file, "/send PATH [caption]",
     "send a file (.jpg, .jpeg, .png as a photo)"},
    {"/save", CHAT_FORM_ARG, cmd_save_file, "/save N [PATH]",
     "save the file of [File ... #N] (default: Downloads)"},
    {"/watch", CHAT_FORM_ARG, cmd_watch, "/watch sec", "set auto-read interval"},
    {"watch", CHAT_FORM_ARG, cmd_watch, nullptr, nullptr},
    {nullptr, CHAT_FORM_KEY, nullptr, "/watch off", "disable auto-read"},
    {"/resize", CHAT_FORM_EXACT, cmd_resize, "/resize", "redraw the layout after a window resize"},
    {"/diff", CHAT_FORM_EXACT, cmd_diff, "/diff", "toggle background catch-up (or /diff on|off)"},
    {"/diff on", CHAT_FORM_EXACT, cmd_diff, nullptr, nullptr},
    {"/diff off", CHAT_FORM_EXACT, cmd_diff, nullptr, nullptr},
    {"/difftest", CHAT_FORM_EXACT, cmd_difftest, nullptr, nullptr},
    {"/color", CHAT_FORM_ARG, cmd_color, "/color", "toggle colours (or /color on|off)"},
    {"color", CHAT_FORM_ARG, cmd_color, nullptr, nullptr},
    {"/bell", CHAT_FORM_ARG, cmd_bell, "/bell", "toggle the notification flash/bell"},
    {"bell", CHAT_FORM_ARG, cmd_bell, nullptr, nullptr},
    {"/help", CHAT_FORM_EXACT, cmd_help, "/help", "show this help"},
    {"help", CHAT_FORM_EXACT, cmd_help, nullptr, nullptr},
    {"/quit", CHAT_FORM_EXACT, cmd_quit, "/quit", "exit"},
    {"quit", CHAT_FORM_EXACT, cmd_quit, nullptr, nullptr},
};

// The row a trimmed line names, and its argument ("" when it has none).
const chat_command *find_command(const char *line, const char **arg)
{
    *arg = "";
    // The text row is remembered rather than returned, because it comes first in the table and
    // must lose to every other row.
    const chat_command *text = nullptr;
    for (const chat_command &c : kCommands) {
        switch (c.form) {
        case CHAT_FORM_KEY:
            break;
        case CHAT_FORM_EMPTY:
            if (line[0] == '\0')
                return &c;
            break;
        case CHAT_FORM_EXACT:
            if (std::strcmp(line, c.name) == 0)
                return &c;
            break;
        case CHAT_FORM_ARG:
            // For an argument row the helper fills `arg` with the text after the name when the
            // line matches.
            if (tg_mtproto_chat_named_command_arg(line, c.name, arg))
                return &c;
            break;
        case CHAT_FORM_DIGITS:
            if (all_digits(line))
                return &c;
            break;
        case CHAT_FORM_TEXT:
            text = &c;
            break;
        }
    }
    *arg = "";
    // No other row matched: the line is text to send, with no argument.
    return text;
}

// One complete line. 1 to end the session.
int act(char *line)
{
    // find_command never returns null, since the table holds a text row.
    tg_console_trim_ascii_space(line);
    const char *arg = "";
    const chat_command *c = find_command(line, &arg);
    return c->run(line, arg);
}

} // namespace

// The help, from the command table: the description at column 16, or two
// blanks after the longest of a run of usages too long for that.
void tg_mtproto_chat_print_help(FILE *stream)
{
    // Two leading blanks, a usage padded to 13 and one blank put the description at column 16.
    constexpr size_t kColumn = 13;
    tg_mtproto_chat_print_system_line(stream, "");
    tg_mtproto_chat_print_system_line(stream, "Commands:");
    const size_t count = sizeof kCommands / sizeof kCommands[0];
    for (size_t i = 0; i < count; ++i) {
        const chat_command &c = kCommands[i];
        if (c.usage == nullptr)
            continue;
        size_t width = kColumn;
        // A long usage widens its column to cover the whole run of neighbouring long usages
        // (unlisted rows are skipped); "/send PATH [caption]" (20) and "/save N [PATH]" (14) are
        // both padded to 21.
        for (size_t j = i; j < count; ++j) {
            if (kCommands[j].usage == nullptr)
                continue;
            const size_t n = std::strlen(kCommands[j].usage);
            if (n <= kColumn)
                break;
            width = n + 1 > width ? n + 1 : width;
        }
        // The same run is followed backwards, so every row of the run gets the same width.
        for (size_t j = i; j-- > 0;) {
            if (kCommands[j].usage == nullptr)
                continue;
            const size_t n = std::strlen(kCommands[j].usage);
            if (n <= kColumn)
                break;
            width = n + 1 > width ? n + 1 : width;
        }
        // Short usages always use the normal column.
        if (std::strlen(c.usage) <= kColumn)
            width = kColumn;
        char row[160];
        std::snprintf(row, sizeof row, "  %-*s %s", static_cast<int>(width), c.usage, c.help);
        tg_mtproto_chat_print_system_line(stream, row);
    }
    if (!tg_console_tui_active()) {
        tg_console_ui_reset(stream);
        std::fputs("\n", stream);
    } else {
        tg_console_tui_line(stream, "");
    }
}

namespace {

// Called on every exit path after terminal set-up: restores the inline wait and connect timeout,
// closes the connection, wipes the API hash and gives the terminal back.
void finish(unsigned saved_timeout)
{
    tg_session_life_inline_wait_max = 10;
    tg_mtproto_close_auth_context(&g_s.ctx);
    tg_mtproto_wipe(g_s.api_hash, sizeof g_s.api_hash);
    tg_net_set_connect_timeout_seconds(saved_timeout);
    tg_console_tui_leave(S());
    tg_console_ui_leave_screen(S());
    tg_platform_term_bracketed_paste(S(), 0);
    if (tg_chat_input_raw)
        (void)tg_platform_stdin_set_raw(0);
    tg_chat_notify_attach(nullptr);
    std::fflush(S());
}

// A start-up failure: the terminal is the user's again first, then the
// diagnostics in `quiet` are shown there (in the layout they would vanish
// with the alternate screen). 2.
int fail_start(unsigned saved_timeout, FILE *quiet)
{
    // The terminal is restored before the diagnostics are copied, so they stay visible.
    finish(saved_timeout);
    replay(quiet, 0);
    quiet_close(quiet);
    return 2;
}

// An authorization that cannot be used ends the chat before it touches the
// terminal: one line, no retries against the server. 0 when usable.
int check_authorization(const char *auth_file, FILE *stream)
{
    tg_mtproto_session session{};
    uint8_t key[TG_MTPROTO_AUTH_KEY_SIZE];
    // The loaded key is wiped when the guard goes out of scope.
    tg_wipe_guard guard(key, sizeof key);
    const tg_mtproto_session_status st =
        tg_mtproto_session_load_authorization(auth_file, &session, key);
    if (st != TG_SESSION_OK) {
        tg_report(stream, kLabel, "auth-file-unusable", tg_mtproto_session_status_name(st));
        std::fflush(stream);
        return 2;
    }
    return 0;
}

// Engine, raw input, the layout and the per-session state of the chat's
// helpers.
void enter_terminal(FILE *stream)
{
    tg_chat_engine_init(&g_s.engine);
    tg_chat_notify_attach(&g_s.engine.queue);
    // Raw input only when it could be switched on; the full-screen layout is tried only in raw
    // mode.
    tg_chat_input_raw = tg_platform_stdin_set_raw(1) == 0 ? 1 : 0;
    tg_console_ui_set_interactive(tg_chat_input_raw);
    if (tg_chat_input_raw) {
        if (tg_console_tui_enter(stream, " Kettlewire ") != 1) {
            unsigned state = 0;
            int answered = 0;
            tg_console_caps_get(&state, &answered);
            // When the layout cannot start, colour mode is auto and the terminal did not answer
            // the capability query, interactive styling is turned off.
            if (tg_console_ui_color_mode() == TG_CONSOLE_UI_COLOR_AUTO && !answered)
                tg_console_ui_set_interactive(0);
        }
        tg_platform_term_bracketed_paste(stream, 1);
    }
    tg_console_ui_enter_screen(stream);
    // Editor history, caret and day line belong to this session and start empty.
    tg_chat_history_count = 0;
    tg_chat_history_recall = -1;
    tg_chat_caret = 0;
    tg_chat_day_shown = -1;
    tg_chat_notify_reset(&g_s.engine.queue, 1);
    tg_mtproto_session_updates_wanted = 0;
    // The chat holds a message back through a flood wait instead of waiting.
    tg_session_life_inline_wait_max = 0;
    tg_session_life_clear_error();
}

// The chat list: fetched when the cache has none, else the cached one.
void load_chats()
{
    system_line("Loading chats...");
    if (public_rows() == 0) {
        FILE *quiet = quiet_open();
        // Only with no cached rows: a first page of 5 chats, and when that fails with still
        // nothing cached, one more try with 1.
        if (tg_mtproto_auth_list_peers_file(g_s.host, g_s.port, g_s.api_file, g_s.auth_file,
                                            g_s.dc_text, "5", g_s.cache, quiet) != 0 &&
            public_rows() == 0)
            (void)tg_mtproto_auth_list_peers_file(g_s.host, g_s.port, g_s.api_file,
                                                  g_s.auth_file, g_s.dc_text, "1", g_s.cache,
                                                  quiet);
        quiet_close(quiet);
    }
    if (public_rows() > 0) {
        system_line("Using cached chats.");
    } else {
        system_line("No cached chats yet.");
        system_line("Use /add name to search users or groups.");
    }
}

// The session's context, tried twice. 0, or the start-up failure's status.
int open_session(unsigned saved_timeout)
{
    system_line("Opening session...");
    FILE *quiet = quiet_open();
    // The API credentials and the target are both needed; with no api_id given, an
    // invalid-arguments line is added to the diagnostics.
    if (tg_mtproto_load_api_file(g_s.api_file, g_s.api_id, g_s.api_hash, quiet, kLabel) != 0 ||
        tg_mtproto_query_target_parse(g_s.host, g_s.port, g_s.api_id, g_s.auth_file,
                                      g_s.dc_text, &g_s.target) != 0) {
        if (g_s.target.api_id_given == 0)
            tg_report(quiet, kLabel, "invalid-arguments");
        return fail_start(saved_timeout, quiet);
    }
    // Two attempts at the kept context; the first attempt's diagnostics are discarded so only the
    // second's are shown on failure.
    if (tg_mtproto_ensure_target_context(&g_s.target, &g_s.ctx, quiet, "chat session") != 0) {
        tg_mtproto_close_auth_context(&g_s.ctx);
        system_line("Slow start, retrying once...");
        quiet_close(quiet); // the second attempt's reasons are the ones shown
        quiet = quiet_open();
        if (tg_mtproto_ensure_target_context(&g_s.target, &g_s.ctx, quiet, "chat session") != 0)
            return fail_start(saved_timeout, quiet);
    }
    quiet_close(quiet);
    // The life starts from the current monotonic time after a successful open.
    tg_session_life_init(&g_s.life, nullptr, tg_platform_monotonic_ms());
    return 0;
}

void load_profile()
{
    system_line("Loading profile...");
    FILE *quiet = quiet_open();
    (void)tg_mtproto_chat_load_own_label(g_s.host, g_s.port, g_s.api_id, g_s.auth_file,
                                         g_s.dc_text, &g_s.ctx, g_s.cache, g_s.own,
                                         sizeof g_s.own, quiet);
    // The updates state from the start, so that a catch-up after a drop
    // knows what was missed even before the first automatic read.
    catch_up(quiet);
    quiet_close(quiet);
}

// The first chat, asked for when there are any. 0, or -1 when input ended.
int choose_first_chat()
{
    if (public_rows() == 0) {
        system_line("Type /add name to find a chat.");
        return 0;
    }
    plain_line("Choose a chat:");
    plain_line("");
    tg_mtproto_print_peer_cache_public(g_s.cache, g_s.stream, nullptr);
    char index[32];
    // Required: an empty answer or closed input ends the start-up.
    if (prompt_line("\nPeer index: ", index, sizeof index, 1, kLabel) != 0)
        return -1;
    char label[TG_MTPROTO_PEER_LABEL_SIZE] = "";
    // The label is taken only when the row exists; the index becomes current either way, and
    // open_chat reports a failing read.
    if (tg_mtproto_load_peer_cache_label(g_s.cache, index, label, sizeof label) ==
        TG_MTPROTO_PEER_CACHE_OK)
        tg_text_copy(g_s.label, sizeof g_s.label, label);
    tg_text_copy(g_s.current, sizeof g_s.current, index);
    status_update();
    return 0;
}

// Seconds to wait for a key: until the next automatic read is due; with
// text typed (no automatic read then) or auto-read off, a long wait.
unsigned key_wait()
{
    unsigned wait = 3600;
    // With nothing typed and a chat open, the wait lasts until the next read is due: interval 30
    // and a read 10 s ago give 20.
    if (g_s.interval != 0 && g_s.length == 0 && g_s.current[0] != '\0') {
        const uint64_t due = g_s.last_read_ms + static_cast<uint64_t>(g_s.interval) * 1000;
        const uint64_t now = tg_platform_monotonic_ms();
        // A due time already passed gives 0, which skips reading keys so run_loop reads at once.
        wait = due > now ? static_cast<unsigned>((due - now + 999) / 1000) : 0;
    } else if (g_s.interval != 0) {
        wait = g_s.interval;
    }
    return life_wait(wait);
}

// The main loop: keys, the session's life and automatic reads until a
// command ends it, input closes or the login ends. 0 or 2.
int run_loop()
{
    for (;;) {
        handle_resize();
        // Checked before and after life_step, since both a command and a reconnect can learn that
        // the login ended.
        if (login_ended())
            return 2;
        life_step();
        if (login_ended())
            return 2;
        // A chosen chat is opened once the link is connected, after start-up, a switch or a
        // reconnect.
        if (g_s.current[0] != '\0' && !g_s.opened && g_s.life.state == TG_SESSION_LIFE_CONNECTED)
            open_chat();
        const unsigned wait = key_wait();
        int rc = 0;
        // A wait of 0 skips reading keys and leaves rc 0, which leads to the automatic read below.
        if (wait > 0)
            rc = tg_mtproto_chat_read_line_edit(g_s.line, sizeof g_s.line, &g_s.length, wait,
                                                tg_chat_input_raw, 1, g_s.stream);
        if (rc < 0) {
            system_line("Input closed.");
            return 0;
        }
        if (rc == 0) {
            // Automatic read only with nothing typed, a chat open, auto-read on, the link
            // connected and the interval passed.
            if (g_s.length == 0 && g_s.current[0] != '\0' && g_s.interval != 0 &&
                g_s.life.state == TG_SESSION_LIFE_CONNECTED &&
                tg_platform_monotonic_ms() >=
                    g_s.last_read_ms + static_cast<uint64_t>(g_s.interval) * 1000)
                auto_read();
            continue;
        }
        char line[TG_CHAT_LINE_SIZE];
        // The editor is emptied before act, so commands that prompt start from an empty line.
        tg_text_copy(line, sizeof line, g_s.line);
        g_s.length = 0;
        g_s.line[0] = '\0';
        tg_chat_caret = 0;
        // A command returning 1 ends the session with status 0.
        if (act(line) != 0)
            return 0;
        show_prompt();
    }
}

// After the terminal is the user's again, so that the lines stay.
void report_end(FILE *stream)
{
    // Printed after finish so the lines stay on the normal screen.
    if (g_s.login_ended) {
        tg_session_life_print_login_ended(stream, kLabel, g_s.ended_reason);
        std::fflush(stream);
    }
    if (g_s.pending_count > 0) {
        std::fprintf(stream, "%s: %lu message(s) not sent\n", kLabel,
                     static_cast<unsigned long>(g_s.pending_count));
        std::fflush(stream);
    }
    // Queued texts and random_ids are wiped whether or not any were left.
    tg_mtproto_wipe(g_s.pending, sizeof g_s.pending);
}

} // namespace

int tg_mtproto_auth_chat_file(const char *host, const char *port, const char *api_file,
                              const char *auth_file, const char *dc_text,
                              const char *peer_cache_file, FILE *stream)
{
    // Every argument is required; the failure line goes to stdout when no stream was given.
    if (host == nullptr || port == nullptr || api_file == nullptr || auth_file == nullptr ||
        dc_text == nullptr || peer_cache_file == nullptr || stream == nullptr) {
        std::fputs("chat: invalid-arguments\n", stream != nullptr ? stream : stdout);
        return 2;
    }
    // The authorization is checked before g_s is filled or the terminal touched.
    if (check_authorization(auth_file, stream) != 0)
        return 2;
    // Every run starts from zeroed state, including the queue, the sent ring and the latches.
    std::memset(&g_s, 0, sizeof g_s);
    g_s.host = host;
    g_s.port = port;
    g_s.api_file = api_file;
    g_s.auth_file = auth_file;
    g_s.dc_text = dc_text;
    g_s.cache = peer_cache_file;
    g_s.stream = stream;
    g_s.interval = TG_CHAT_DEFAULT_WATCH;
    tg_chat_tui_stream = stream;
    tg_chat_bell_enabled = 1;

    // The session uses a 20-second connect timeout; finish puts back the one saved here.
    const unsigned saved_timeout = tg_net_connect_timeout_seconds();
    tg_net_set_connect_timeout_seconds(20);
    // Terminal first, then the chat list (which may fetch it over its own connection), then the
    // kept session, profile and first chat.
    enter_terminal(stream);
    load_chats();
    // open_session already ran finish and showed the diagnostics on failure.
    if (open_session(saved_timeout) != 0)
        return 2;
    load_profile();
    // Input ended at the first choice.
    if (choose_first_chat() != 0) {
        finish(saved_timeout);
        return 2;
    }
    tg_mtproto_chat_print_help(stream);
    system_linef("Auto-read every %lu second(s).", static_cast<unsigned long>(g_s.interval));
    // Measured from now, so the first automatic read comes one interval after the prompt appears.
    g_s.last_read_ms = tg_platform_monotonic_ms();
    show_prompt();

    const int result = run_loop();
    // The terminal is restored before report_end prints, so its lines stay visible.
    finish(saved_timeout);
    report_end(stream);
    return result;
}
