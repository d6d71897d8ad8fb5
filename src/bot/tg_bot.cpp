// The Bot API tools over the calls of tg_telegram and the state files of
// tg_client_state / tg_offset_state.
#include "tg_bot.h"

#include "tg_client_state.h"
#include "tg_file.h"
#include "tg_http.h"
#include "tg_https.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_offset_state.h"
#include "tg_platform.h"
#include "tg_text.h"
#include "tg_tls.h"

#include <cstring>

namespace {

// One answer buffer for getUpdates (the summaries point into it while the
// updates are processed) and one for the calls made meanwhile.
char g_updates_answer[TG_BOT_ANSWER_CAPACITY];
// Holds the answers of sendMessage and getMe, including the ones echo_pass sends while the
// summaries of a getUpdates answer still point into g_updates_answer. Using the updates buffer for
// those calls would overwrite the updates being walked. Both buffers are file-wide, so two calls
// of the same kind must not overlap.
char g_send_answer[TG_BOT_ANSWER_CAPACITY];

// Room for the error text a bot call writes on failure; tg_print_bot_error prints it next to the
// status.
constexpr size_t kErrorCapacity = 256;
// At most this many bytes of a raw "result" value are printed by tg_bot_print_envelope; a longer
// value is cut and marked with "...".
constexpr size_t kShownResult = 1024;

// A null pointer and "" count alike, so callers can test for a missing argument without checking
// for null first.
bool empty(const char *text) { return text == nullptr || text[0] == '\0'; }

// The HTTP status and the Bot API envelope must both agree. A 200 answer whose "ok" is false
// counts as refused, and so does a 404 whatever its "ok" says.
bool http_ok(const tg_bot_call_result &r)
{
    return r.http.status_code >= 200 && r.http.status_code <= 299 && r.http.response.ok != 0;
}

// The filtered copy of an argument or file text for printing.
void show_plain(const char *text, char *out, size_t capacity)
{
    // A null text is shown as empty rather than being handed to strlen.
    if (text == nullptr)
        text = "";
    (void)tg_text_filter_utf8(text, std::strlen(text), out, capacity, nullptr);
}

// "<label>: http status <code>" and the description of a refused call.
void print_refusal(FILE *out, const char *label, const tg_bot_call_result &r)
{
    // The description is printed only when the envelope carried one. It is JSON-decoded and then
    // filtered by tg_bot_show_json_text before printing.
    std::fprintf(out, "%s: http status %d\n", label, r.http.status_code);
    if (r.http.response.has_description != 0) {
        // A description longer than these 512 bytes is cut by tg_bot_show_json_text.
        char shown[512];
        (void)tg_bot_show_json_text(r.http.response.description,
                                    r.http.response.description_len, shown, sizeof shown);
        std::fprintf(out, "%s: description: %s\n", label, shown);
    }
}

// A member of the "result" object copied as filtered text ("" when absent).
void result_member(const tg_bot_call_result &r, const char *key, char *out, size_t capacity)
{
    // The output starts empty, so every early return leaves "". Callers test for "" to print
    // "unknown", or print it as it is.
    out[0] = '\0';
    const tg_json_value &v = r.http.response.result;
    // Only an object result has members; an array or scalar result, or no result at all, leaves
    // the output empty.
    if (r.http.response.has_result == 0 || v.type != TG_JSON_OBJECT)
        return;
    tg_json_value member{};
    if (tg_json_object_get(v.start, v.length, key, &member) != TG_JSON_OK)
        return;
    // Strings are JSON-decoded before filtering, while numbers are copied as their raw digits: a
    // message_id of 42 gives "42". Bools, nulls, objects and arrays leave "".
    if (member.type == TG_JSON_STRING)
        (void)tg_bot_show_json_text(member.start, member.length, out, capacity);
    else if (member.type == TG_JSON_NUMBER)
        (void)tg_text_filter_utf8(member.start, member.length, out, capacity, nullptr);
}

// Sleeps the whole span and then reports whether a break was asked for meanwhile, so the break is
// looked at only once the sleep returns. Poll seconds reach this only after
// tg_bot_parse_loop_settings has bounded them.
bool sleep_interrupted(unsigned long seconds)
{
    tg_platform_sleep_seconds(static_cast<unsigned>(seconds));
    return tg_platform_break_pending() != 0;
}

// sendMessage through the send buffer; 0 or 2 after its failure line.
int send_text(const char *token_path, const char *chat_id, const char *text, FILE *out,
              const char *label)
{
    tg_bot_call_result r;
    // The result is initialised before the call, so tg_print_bot_error gets defined fields
    // whichever step fails.
    tg_bot_call_result_init(&r);
    char error[kErrorCapacity];
    size_t length = 0;
    tg_bot_status st = tg_bot_send_message_from_token_file(
        token_path, chat_id, text, g_send_answer, sizeof g_send_answer, &length, &r, error,
        sizeof error);
    // A failure to make the call (st) and a refusal by the Bot API (http_ok) are reported on
    // different lines, and both return 2.
    if (st != TG_BOT_OK) {
        tg_print_bot_error(out, "telegram sendMessage", st, &r, error);
        return 2;
    }
    if (!http_ok(r)) {
        print_refusal(out, "telegram sendMessage", r);
        return 2;
    }
    // The chat id comes from the caller or from a state file, so it is filtered before printing.
    // The message id is read from result.message_id and shown as "unknown" when it is absent.
    char shown_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    char message_id[32];
    show_plain(chat_id, shown_id, sizeof shown_id);
    result_member(r, "message_id", message_id, sizeof message_id);
    std::fprintf(out, "%s: sent to chat %s (message id %s)\n", label, shown_id,
                 message_id[0] != '\0' ? message_id : "unknown");
    return 0;
}

// getUpdates into the updates buffer; 0, or 2 after the failure lines
// labelled `label`.
int fetch_updates(const char *token_path, const char *offset, tg_bot_call_result *r,
                  FILE *out, const char *label)
{
    // The answer stays in g_updates_answer, and *r and every summary taken from it point there
    // until the next fetch. This function must not be called again while an earlier answer is
    // still being walked.
    tg_bot_call_result_init(r);
    char error[kErrorCapacity];
    size_t length = 0;
    tg_bot_status st = tg_bot_get_updates_from_token_file_with_offset(
        token_path, offset, g_updates_answer, sizeof g_updates_answer, &length, r, error,
        sizeof error);
    if (st != TG_BOT_OK) {
        tg_print_bot_error(out, label, st, r, error);
        return 2;
    }
    if (!http_ok(*r)) {
        print_refusal(out, label, *r);
        return 2;
    }
    return 0;
}

// Update `index`: 1 with the summary, 0 past the end, -1 for a malformed
// update (reported; *summary keeps its id when it had one).
int take_update(const tg_bot_call_result &r, unsigned long index, tg_bot_update_summary *s,
                FILE *out, const char *label)
{
    // present is 0 once the index is past the end of the result array. For an answer with 3
    // updates, indexes 0 to 2 give 1 and index 3 gives 0, which ends the callers' loops.
    tg_bot_status st = tg_bot_get_updates_at(&r, index, s);
    if (st == TG_BOT_OK)
        return s->present != 0 ? 1 : 0;
    // A malformed update is reported but does not end the walk by itself; the caller decides
    // through step_over whether it can be passed.
    std::fprintf(out, "%s: update %lu: failed: %s\n", label, index, tg_bot_status_name(st));
    return -1;
}

// After a malformed update: step over it when its id is known (0), else 2.
int step_over(const tg_bot_update_summary &s, const char *offset_file, FILE *out,
              const char *label)
{
    // Saving the offset past a bad update keeps the next getUpdates from returning it again, so
    // one bad update cannot stall the reader. Without a known id no offset can be formed, and the
    // pass stops with 2. With no offset file the skip is only printed.
    char next[TG_OFFSET_STATE_CAPACITY];
    if (tg_bot_update_next_offset(&s, next, sizeof next) != TG_BOT_OK) {
        std::fprintf(out, "%s: cannot step over the update\n", label);
        return 2;
    }
    std::fprintf(out, "%s: skipping update %s\n", label, s.update_id);
    if (offset_file != nullptr && tg_offset_state_save_file(offset_file, next) != 0)
        return 2;
    return 0;
}

// Writes the offset after each handled update rather than once at the end. A failure later in the
// same answer therefore keeps the updates already handled from being fetched again. next is filled
// even when there is no file, so a caller can print it.
int save_next_offset(const tg_bot_update_summary &s, const char *offset_file, char *next,
                     size_t capacity)
{
    if (tg_bot_update_next_offset(&s, next, capacity) != TG_BOT_OK)
        return 2;
    if (offset_file != nullptr && tg_offset_state_save_file(offset_file, next) != 0)
        return 2;
    return 0;
}

// The status-line wording each rendering uses in tg_run_telegram_read_once_state_paths; a null
// member suppresses that line.
struct rendering_words {
    const char *offset_loaded; // null: not printed
    const char *processed;     // "<processed><n> update(s)"; null: not printed
    const char *nothing;       // null: not printed
    const char *limit;         // "<limit><n>", or the whole line when !limit_has_count
    bool limit_has_count;
};

// The row is picked by the numeric value of the rendering. Any value above TG_BOT_RENDER_QUIET
// falls back to the first row, so the index never runs past the four rows of the table.
const rendering_words &words_of(tg_bot_rendering r)
{
    static const rendering_words kWords[] = {
        {"telegram offset loaded", "telegram read once state: processed ",
         "telegram read once state: no update to process",
         "telegram read once state: update limit reached: ", true},
        {"inbox offset loaded", "inbox processed: ", "inbox: no update to process",
         "inbox update limit reached: ", true},
        {nullptr, nullptr, "chat: no new messages", "chat: update limit reached: ", true},
        {nullptr, nullptr, nullptr, "more messages pending", false},
    };
    const unsigned i = static_cast<unsigned>(r);
    return kWords[i <= TG_BOT_RENDER_QUIET ? i : 0u];
}

// Shows and records one update in the rendering. 0 or 2.
int render_update(tg_bot_rendering rendering, unsigned long index,
                  const tg_bot_update_summary &s, const char *inbox_log,
                  const char *chat_state, FILE *out)
{
    // The plain rendering only prints, and it returns before the inbox log and chat state writes.
    // Those files are touched only by the other renderings.
    if (rendering == TG_BOT_RENDER_PLAIN) {
        std::fprintf(out, "telegram read once state update index: %lu\n", index);
        std::fprintf(out, "telegram update id: %s\n", s.update_id);
        tg_bot_print_update_summary(out, &s);
        return 0;
    }
    if (rendering == TG_BOT_RENDER_INBOX) {
        char line[TG_INBOX_LINE_CAPACITY];
        char date[TG_CLIENT_STATE_DATE_CAPACITY];
        char content[TG_INBOX_CONTENT_CAPACITY];
        char sender[TG_CLIENT_STATE_LABEL_CAPACITY];
        // The inbox item number counts from 1 (index 0 is item 1), while the plain rendering
        // prints the index from 0.
        std::fprintf(out, "inbox item: %lu\n", index + 1);
        std::fprintf(out, "inbox update: %s\n", s.update_id);
        // A date that cannot be formatted is shown as "unknown", and a missing sender is shown the
        // same way.
        if (tg_format_inbox_date(&s, date, sizeof date) != 0)
            tg_text_copy(date, sizeof date, "unknown");
        (void)tg_inbox_content_text(&s, content, sizeof content);
        show_plain(s.has_sender ? s.sender : "unknown", sender, sizeof sender);
        std::fprintf(out, "inbox date: %s\n", date);
        std::fprintf(out, "inbox chat: %s\n", s.has_message ? s.chat_id : "none");
        std::fprintf(out, "inbox sender: %s\n", sender);
        std::fprintf(out, "inbox type: %s\n", tg_bot_message_kind_name(s.kind));
        std::fprintf(out, "inbox text: %s\n", content);
        // The combined inbox line is printed only when it fits; the fields above are shown either
        // way.
        if (tg_build_inbox_line(&s, line, sizeof line) == 0)
            std::fprintf(out, "inbox line: %s\n", line);
    } else {
        // Every other rendering prints one display line, or a placeholder when the line does not
        // fit its buffer. The update is recorded below in both cases.
        char line[TG_CHAT_DISPLAY_LINE_CAPACITY];
        if (tg_build_chat_display_line(&s, line, sizeof line) == 0)
            std::fprintf(out, "%s\n", line);
        else
            std::fprintf(out, "chat: <message too long>\n");
    }
    // The log append comes before the chat state update. A failure of either ends the pass with 2
    // before the caller saves the offset, so the update is read again next time.
    if (tg_append_inbox_log_line_mode(inbox_log, &s, 0) != 0)
        return 2;
    if (tg_update_chat_state_file_mode(chat_state, &s, 0) != 0)
        return 2;
    return 0;
}

// The decoded text of an update into "Echo: <text>". 0, 1 when it does not
// fit, 2 when it does not decode.
int build_echo(const tg_bot_update_summary &s, char *out, size_t capacity)
{
    // The prefix is copied first and the decoded text is written straight after it, so no second
    // copy is needed. For a text of "hi", out becomes "Echo: hi" and n is 2. capacity must exceed
    // the prefix length; callers pass TG_BOT_ECHO_CAPACITY.
    static constexpr char kPrefix[] = "Echo: ";
    constexpr size_t prefix = sizeof kPrefix - 1;
    tg_text_copy(out, capacity, kPrefix);
    size_t n = 0;
    tg_json_status js = tg_json_string_decode(s.text, s.text_len, out + prefix,
                                              capacity - prefix, &n);
    if (js == TG_JSON_BUFFER_TOO_SMALL)
        return 1;
    if (js != TG_JSON_OK)
        return 2;
    // An empty decoded text counts as having no text, so an empty message is never echoed.
    if (n == 0)
        return 2;
    return 0;
}

// One echo pass. `offset_file` null: no state (the offset comes from
// `offset_text` and the next one is printed). 0 or 2.
int echo_pass(const char *token_path, const char *offset_text, const char *offset_file,
              FILE *out)
{
    // The label tells the state and stateless passes apart in failure lines.
    const char *label = offset_file != nullptr ? "telegram echo once state getUpdates"
                                               : "telegram echo once getUpdates";
    char offset[TG_OFFSET_STATE_CAPACITY];
    offset[0] = '\0';
    // With an offset file, the offset comes only from that file and offset_text is ignored; an
    // empty saved offset is printed as "none". Without a file, a missing offset_text leaves the
    // offset empty.
    if (offset_file != nullptr) {
        if (tg_offset_state_load_file(offset_file, offset, sizeof offset) != 0)
            return 2;
        std::fprintf(out, "telegram offset loaded: %s\n", offset[0] ? offset : "none");
    } else if (!empty(offset_text)) {
        tg_text_copy(offset, sizeof offset, offset_text);
    }
    tg_bot_call_result r;
    if (fetch_updates(token_path, offset, &r, out, label) != 0)
        return 2;
    unsigned long processed = 0;
    unsigned long sent = 0;
    char next[TG_OFFSET_STATE_CAPACITY];
    next[0] = '\0';
    // At most TG_BOT_READ_LIMIT updates are taken from one answer, and the walk ends earlier at
    // the first index past the end.
    for (unsigned long i = 0; i < TG_BOT_READ_LIMIT; ++i) {
        tg_bot_update_summary s;
        int got = take_update(r, i, &s, out, "telegram echo once");
        if (got == 0)
            break;
        // A malformed update counts as processed once it has been stepped over. next is filled
        // here as well, so the stateless mode prints an offset past that update.
        if (got < 0) {
            if (step_over(s, offset_file, out, "telegram echo once") != 0)
                return 2;
            (void)tg_bot_update_next_offset(&s, next, sizeof next);
            ++processed;
            continue;
        }
        // An update without a text message, or with a text that does not decode or is empty, is
        // reported and not answered. Its offset is still saved below, so it is not fetched again.
        if (s.has_message == 0 || s.has_text == 0) {
            std::fprintf(out, "telegram echo once: update has no text message\n");
        } else {
            char echo[TG_BOT_ECHO_CAPACITY];
            int built = build_echo(s, echo, sizeof echo);
            if (built == 1) {
                std::fprintf(out, "telegram echo once: echo text too long\n");
            } else if (built == 2) {
                std::fprintf(out, "telegram echo once: update has no text message\n");
            } else {
                // The reply goes to the chat the update came from. A failed send returns before
                // the offset is saved, so with an offset file that update is fetched again on the
                // next pass.
                if (send_text(token_path, s.chat_id, echo, out, "telegram echo once") != 0)
                    return 2;
                ++sent;
            }
        }
        if (save_next_offset(s, offset_file, next, sizeof next) != 0)
            return 2;
        ++processed;
    }
    // In state mode the offset is already in the file. Only the stateless mode prints next, for
    // the caller to pass back as offset_text, and only when some update produced one.
    if (offset_file != nullptr) {
        std::fprintf(out, "telegram echo once state: processed %lu update(s), sent %lu message(s)\n",
                     processed, sent);
    } else {
        std::fprintf(out, "telegram echo once: processed %lu update(s), sent %lu message(s)\n",
                     processed, sent);
        if (next[0] != '\0')
            std::fprintf(out, "telegram echo once next offset: %s\n", next);
    }
    return 0;
}

// A missing path is an error. Broad permissions only warn, and the caller goes ahead.
int token_path_checked(const char *token_path, FILE *out)
{
    if (empty(token_path)) {
        std::fprintf(out, "telegram token file: missing path\n");
        return 2;
    }
    tg_bot_warn_shared_token_file(out, token_path);
    return 0;
}

} // namespace

// ---- small pieces ---------------------------------------------------------------

int tg_bot_parse_decimal(const char *text, unsigned long max_value, unsigned long *out)
{
    // Returns 1 on success and 0 on failure, unlike the 0/2 of the runners, and leaves *out
    // unchanged on failure. Parsing through 64 bits catches values above max_value before
    // narrowing: with a max of 0xFFFFFFFF, "4294967295" passes and "4294967296" gives 0.
    uint64_t v = 0;
    if (empty(text) || out == nullptr || !tg_parse_u64(text, &v) || v > max_value)
        return 0;
    *out = static_cast<unsigned long>(v);
    return 1;
}

// raw is the undecoded content of a JSON string. Returns 0 when the text was shown. Returns 1 when
// there is nowhere to write, or when the text does not decode, in which case out holds "<decode
// failed>".
int tg_bot_show_json_text(const char *raw, size_t raw_length, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return 1;
    // The decoded text is held in 1024 bytes. TG_JSON_BUFFER_TOO_SMALL is accepted below, so a
    // longer text is shown from the n bytes the decoder reports.
    char decoded[1024];
    size_t n = 0;
    tg_json_status js = raw == nullptr ? TG_JSON_INVALID_ARGUMENT
                                       : tg_json_string_decode(raw, raw_length, decoded,
                                                               sizeof decoded, &n);
    if (js != TG_JSON_OK && js != TG_JSON_BUFFER_TOO_SMALL) {
        tg_text_copy(out, capacity, "<decode failed>");
        return 1;
    }
    (void)tg_text_filter_utf8(decoded, n, out, capacity, nullptr);
    return 0;
}

// Prints the status, the ok flag, the description and the raw result whatever "ok" says, so a
// refused answer can be inspected as well.
void tg_bot_print_envelope(FILE *out, const char *label, const tg_bot_call_result *result)
{
    if (out == nullptr || result == nullptr)
        return;
    const tg_telegram_response &e = result->http.response;
    std::fprintf(out, "%s http status: %d\n", label, result->http.status_code);
    std::fprintf(out, "%s ok: %s\n", label, e.ok ? "true" : "false");
    if (e.has_description != 0) {
        char shown[512];
        (void)tg_bot_show_json_text(e.description, e.description_len, shown, sizeof shown);
        std::fprintf(out, "%s description: %s\n", label, shown);
    }
    // The result is printed as raw JSON, filtered. A 3000-byte result gives n = 1024, and the
    // first 1024 bytes are printed followed by "...".
    if (e.has_result != 0 && e.result.start != nullptr) {
        char shown[kShownResult + 4];
        size_t n = e.result.length < kShownResult ? e.result.length : kShownResult;
        (void)tg_text_filter_utf8(e.result.start, n, shown, kShownResult + 1, nullptr);
        std::fprintf(out, "%s result: %s%s\n", label, shown,
                     n < e.result.length ? "..." : "");
    }
}

// Without a message, only the "none" line is printed. Otherwise the sender and date fall back to
// "unknown" and the content is built by tg_inbox_content_text.
void tg_bot_print_update_summary(FILE *out, const tg_bot_update_summary *s)
{
    if (out == nullptr || s == nullptr)
        return;
    if (s->has_message == 0) {
        std::fprintf(out, "telegram update message: none\n");
        return;
    }
    char sender[TG_CLIENT_STATE_LABEL_CAPACITY];
    char date[TG_CLIENT_STATE_DATE_CAPACITY];
    char content[TG_INBOX_CONTENT_CAPACITY];
    show_plain(s->has_sender ? s->sender : "unknown", sender, sizeof sender);
    if (tg_format_inbox_date(s, date, sizeof date) != 0)
        tg_text_copy(date, sizeof date, "unknown");
    (void)tg_inbox_content_text(s, content, sizeof content);
    std::fprintf(out, "telegram update chat: %s\n", s->chat_id);
    std::fprintf(out, "telegram update sender: %s\n", sender);
    std::fprintf(out, "telegram update date: %s\n", date);
    std::fprintf(out, "telegram update type: %s\n", tg_bot_message_kind_name(s->kind));
    std::fprintf(out, "telegram update content: %s\n", content);
}

// Prints the warning only when there is an output, the path is not empty and
// tg_telegram_token_file_is_shared reports the file as shared. Nothing is printed otherwise.
void tg_bot_warn_shared_token_file(FILE *out, const char *token_path)
{
    if (out != nullptr && !empty(token_path) && tg_telegram_token_file_is_shared(token_path))
        std::fprintf(out, "telegram token file: warning permissions are broad\n");
}

// ---- one-shot calls ------------------------------------------------------------------

int tg_run_telegram_getme(const char *token_path, FILE *out)
{
    if (token_path_checked(token_path, out) != 0)
        return 2;
    tg_bot_call_result r;
    tg_bot_call_result_init(&r);
    char error[kErrorCapacity];
    size_t length = 0;
    tg_bot_status st = tg_bot_get_me_from_token_file(token_path, g_send_answer,
                                                     sizeof g_send_answer, &length, &r, error,
                                                     sizeof error);
    if (st != TG_BOT_OK) {
        tg_print_bot_error(out, "telegram getMe", st, &r, error);
        return 2;
    }
    // The envelope is printed before the refusal check, so a refused getMe also shows its status
    // and description.
    tg_bot_print_envelope(out, "telegram getMe", &r);
    if (!http_ok(r)) {
        print_refusal(out, "telegram getMe", r);
        return 2;
    }
    char name[TG_CLIENT_STATE_LABEL_CAPACITY];
    char username[TG_CLIENT_STATE_LABEL_CAPACITY];
    // Absent members come back as "", giving a line such as "telegram bot:  (@)".
    result_member(r, "first_name", name, sizeof name);
    result_member(r, "username", username, sizeof username);
    std::fprintf(out, "telegram bot: %s (@%s)\n", name, username);
    return 0;
}

// Passes offset_text through as given and writes no state. The count includes malformed updates,
// which are reported and then passed.
int tg_run_telegram_get_updates(const char *token_path, const char *offset_text, FILE *out)
{
    if (token_path_checked(token_path, out) != 0)
        return 2;
    tg_bot_call_result r;
    if (fetch_updates(token_path, offset_text, &r, out, "telegram getUpdates") != 0)
        return 2;
    std::fprintf(out, "telegram getUpdates http status: %d\n", r.http.status_code);
    unsigned long count = 0;
    char next[TG_OFFSET_STATE_CAPACITY];
    next[0] = '\0';
    for (unsigned long i = 0; i < TG_BOT_READ_LIMIT; ++i) {
        tg_bot_update_summary s;
        int got = take_update(r, i, &s, out, "telegram getUpdates");
        if (got == 0)
            break;
        if (got > 0) {
            std::fprintf(out, "telegram update index: %lu\n", i);
            std::fprintf(out, "telegram update id: %s\n", s.update_id);
            tg_bot_print_update_summary(out, &s);
        }
        // The next offset is taken from every update. Failing to form one ends the call only for a
        // well-formed update, and the failure is ignored for a malformed one.
        if (tg_bot_update_next_offset(&s, next, sizeof next) != TG_BOT_OK && got > 0)
            return 2;
        ++count;
    }
    std::fprintf(out, "telegram getUpdates: %lu update(s)\n", count);
    // The next offset is printed so the caller can pass it back as the offset of the next read.
    if (next[0] != '\0')
        std::fprintf(out, "telegram next offset: %s\n", next);
    return 0;
}

int tg_run_telegram_send_message(const char *token_path, const char *chat_id,
                                 const char *text, FILE *out)
{
    // chat_id and text go to send_text unchanged; only the token path is checked here.
    if (token_path_checked(token_path, out) != 0)
        return 2;
    return send_text(token_path, chat_id, text, out, "telegram sendMessage");
}

int tg_run_telegram_send_chat(const char *token_path, const char *chats_file,
                              const char *index_text, const char *text, FILE *out)
{
    unsigned long index = 0;
    // Chat indexes count from 1, so 0 is rejected along with anything above 0xFFFFFFFF. This
    // happens before the token file is looked at.
    if (!tg_bot_parse_decimal(index_text, 0xFFFFFFFFul, &index) || index == 0) {
        std::fprintf(out, "telegram send chat: invalid chat index\n");
        return 2;
    }
    if (token_path_checked(token_path, out) != 0)
        return 2;
    char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    // The chat id is looked up by its position in chats_file, and a failed lookup ends the call
    // with 2.
    if (tg_client_state_find_chat_id_by_index(chats_file, index, chat_id, sizeof chat_id) != 0)
        return 2;
    char shown[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    show_plain(chat_id, shown, sizeof shown);
    std::fprintf(out, "telegram send chat index: %lu\n", index);
    std::fprintf(out, "telegram send chat id: %s\n", shown);
    return send_text(token_path, chat_id, text, out, "telegram send chat");
}

namespace {

// State shared by the print_chat_line callbacks of one walk: count is the number of lines seen so
// far, and 0 means the header is still due.
struct chats_walk {
    FILE *out;
    unsigned long count;
};

// Returns 0 on every path, so the walk goes on past an invalid line, which is printed with its
// number. The header comes before the first line only, so an empty file prints nothing. Each field
// is filtered, giving "number. label [id] (date) - text".
int print_chat_line(unsigned long number, const char *line, size_t length, void *context)
{
    chats_walk &w = *static_cast<chats_walk *>(context);
    char chat_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    char label[TG_CLIENT_STATE_LABEL_CAPACITY];
    char date[TG_CLIENT_STATE_DATE_CAPACITY];
    char text[TG_CLIENT_STATE_TEXT_CAPACITY];
    if (w.count == 0)
        std::fprintf(w.out, "telegram client chats:\n");
    ++w.count;
    if (tg_client_state_parse_line(line, length, chat_id, sizeof chat_id, label, sizeof label,
                                   date, sizeof date, text, sizeof text) != 0) {
        std::fprintf(w.out, "%lu. <invalid line>\n", number);
        return 0;
    }
    char shown_label[TG_CLIENT_STATE_LABEL_CAPACITY];
    char shown_date[TG_CLIENT_STATE_DATE_CAPACITY];
    char shown_text[TG_CLIENT_STATE_TEXT_CAPACITY];
    char shown_id[TG_CLIENT_STATE_CHAT_ID_CAPACITY];
    show_plain(label, shown_label, sizeof shown_label);
    show_plain(date, shown_date, sizeof shown_date);
    show_plain(text, shown_text, sizeof shown_text);
    show_plain(chat_id, shown_id, sizeof shown_id);
    std::fprintf(w.out, "%lu. %s [%s] (%s) - %s\n", number, shown_label, shown_id, shown_date,
                 shown_text);
    return 0;
}

} // namespace

int tg_run_telegram_chats(const char *chats_file, FILE *out)
{
    chats_walk w{out, 0};
    // The result of the walk is returned as the result of the command.
    return tg_client_state_for_each_line(chats_file, print_chat_line, &w, 1);
}

// Runs in this order: endpoint, token load, masking, wipe, permission warning, getMe. The token is
// wiped on both the failure and success paths right after use, so only its masked form is kept.
// getMe then reloads the token from the file.
int tg_run_telegram_preflight(const char *token_path, FILE *out)
{
    std::fprintf(out, "telegram preflight:\n");
    std::fprintf(out, "telegram api endpoint: %s:%s\n", tg_telegram_api_host(),
                 tg_telegram_api_port());
    std::fprintf(out, "telegram token file: %s\n", empty(token_path) ? "none" : token_path);
    char token[TG_BOT_TOKEN_CAPACITY];
    size_t length = 0;
    unsigned file_status = 0;
    tg_telegram_status ts =
        tg_telegram_load_token_file(token_path, token, sizeof token, &length, &file_status);
    if (ts != TG_TELEGRAM_OK) {
        std::fprintf(out, "telegram preflight token: failed: %s", tg_telegram_status_name(ts));
        if (ts == TG_TELEGRAM_FILE_ERROR)
            std::fprintf(out, " / %s", tg_file_status_name(file_status));
        std::fprintf(out, "\n");
        tg_mtproto_wipe(token, sizeof token);
        return 2;
    }
    char masked[64];
    tg_telegram_mask_token(token, masked, sizeof masked);
    tg_mtproto_wipe(token, sizeof token);
    // length here is still the token length; the getMe call below reuses the variable for the
    // answer length.
    std::fprintf(out, "telegram token: %s (%lu characters)\n", masked,
                 static_cast<unsigned long>(length));
    tg_bot_warn_shared_token_file(out, token_path);
    tg_bot_call_result r;
    tg_bot_call_result_init(&r);
    char error[kErrorCapacity];
    tg_bot_status st = tg_bot_get_me_from_token_file(token_path, g_send_answer,
                                                     sizeof g_send_answer, &length, &r, error,
                                                     sizeof error);
    if (st != TG_BOT_OK) {
        tg_print_bot_error(out, "telegram preflight getMe", st, &r, error);
        return 2;
    }
    if (!http_ok(r)) {
        print_refusal(out, "telegram preflight getMe", r);
        return 2;
    }
    // Printed only after getMe passed both the transport and the Bot API check.
    std::fprintf(out, "telegram preflight: bot api reachable over verified tls\n");
    std::fprintf(out, "telegram preflight: ok\n");
    return 0;
}

// ---- reading with a saved offset ------------------------------------------------------

int tg_run_telegram_read_once_state_paths(const char *token_path, const char *offset_file,
                                          tg_bot_rendering rendering, const char *inbox_log,
                                          const char *chat_state, FILE *out)
{
    const rendering_words &w = words_of(rendering);
    // The offset file is required, because each handled update is recorded there.
    if (empty(offset_file)) {
        std::fprintf(out, "telegram offset file: missing path\n");
        return 2;
    }
    char offset[TG_OFFSET_STATE_CAPACITY];
    if (tg_offset_state_load_file(offset_file, offset, sizeof offset) != 0)
        return 2;
    if (w.offset_loaded != nullptr)
        std::fprintf(out, "%s: %s\n", w.offset_loaded, offset[0] ? offset : "none");
    tg_bot_call_result r;
    if (fetch_updates(token_path, offset, &r, out, "telegram read once state getUpdates") != 0)
        return 2;
    unsigned long processed = 0;
    for (unsigned long i = 0; i < TG_BOT_READ_LIMIT; ++i) {
        tg_bot_update_summary s;
        int got = take_update(r, i, &s, out, "telegram read once state");
        if (got == 0)
            break;
        // A malformed update that could be stepped over counts as processed, which keeps the count
        // in line with the offset already saved.
        if (got < 0) {
            if (step_over(s, offset_file, out, "telegram read once state") != 0)
                return 2;
            ++processed;
            continue;
        }
        // Rendering and its file writes come before the offset save. A failure in them leaves the
        // saved offset at the previous update, so this update is read again.
        if (render_update(rendering, i, s, inbox_log, chat_state, out) != 0)
            return 2;
        // next lives only inside the loop; the offset that matters is the one written to
        // offset_file.
        char next[TG_OFFSET_STATE_CAPACITY];
        if (save_next_offset(s, offset_file, next, sizeof next) != 0)
            return 2;
        ++processed;
    }
    // With nothing processed, only the "nothing" line is printed, when the rendering has one, and
    // the processed and limit lines are skipped.
    if (processed == 0) {
        if (w.nothing != nullptr)
            std::fprintf(out, "%s\n", w.nothing);
        return 0;
    }
    if (w.processed != nullptr)
        std::fprintf(out, "%s%lu update(s)\n", w.processed, processed);
    if (processed == TG_BOT_READ_LIMIT) {
        // A full answer: more may be waiting; they come with the next read.
        if (w.limit_has_count)
            std::fprintf(out, "%s%lu\n", w.limit, processed);
        else
            std::fprintf(out, "%s\n", w.limit);
    }
    return 0;
}

// Both values are parsed before their ranges are checked, and nothing is written out on failure.
// Poll 0 is allowed and means no sleep; iterations must be between 1 and TG_BOT_MAX_ITERATIONS.
// Poll "30" with iterations "0" fails with the iterations line.
int tg_bot_parse_loop_settings(FILE *out, const char *label, const char *poll_text,
                               const char *iterations_text, unsigned long *out_poll,
                               unsigned long *out_iterations)
{
    unsigned long poll = 0;
    unsigned long iterations = 0;
    if (out == nullptr || out_poll == nullptr || out_iterations == nullptr)
        return 2;
    if (!tg_bot_parse_decimal(poll_text, 0xFFFFFFFFul, &poll)) {
        std::fprintf(out, "%s: invalid poll seconds\n", label);
        return 2;
    }
    if (!tg_bot_parse_decimal(iterations_text, 0xFFFFFFFFul, &iterations)) {
        std::fprintf(out, "%s: invalid max iterations\n", label);
        return 2;
    }
    if (poll > TG_BOT_MAX_POLL_SECONDS) {
        std::fprintf(out, "%s: poll seconds must be <= 3600\n", label);
        return 2;
    }
    if (iterations < 1 || iterations > TG_BOT_MAX_ITERATIONS) {
        std::fprintf(out, "%s: max iterations must be between 1 and 10000\n", label);
        return 2;
    }
    *out_poll = poll;
    *out_iterations = iterations;
    return 0;
}

namespace {

// What one loop iteration runs. With echo set, it runs echo_pass on offset_file, and rendering,
// inbox_log and chat_state are not used.
struct loop_step {
    const char *token_path;
    const char *offset_file;
    tg_bot_rendering rendering;
    const char *inbox_log;
    const char *chat_state;
    bool echo;
};

// With 3 iterations and poll 10, it runs pass 1, sleeps 10 s, runs pass 2, sleeps 10 s, runs pass
// 3 and then ends. A failed pass ends the loop with 2.
int run_loop(const loop_step &step, const char *label, const char *poll_text,
             const char *iterations_text, FILE *out)
{
    unsigned long poll = 0;
    unsigned long iterations = 0;
    if (tg_bot_parse_loop_settings(out, label, poll_text, iterations_text, &poll,
                                   &iterations) != 0)
        return 2;
    // The break handler is installed before the first pass, so a break during that pass is seen
    // after it.
    tg_platform_break_install();
    for (unsigned long i = 1; i <= iterations; ++i) {
        std::fprintf(out, "%s iteration: %lu/%lu\n", label, i, iterations);
        int rc = step.echo ? echo_pass(step.token_path, nullptr, step.offset_file, out)
                           : tg_run_telegram_read_once_state_paths(
                                 step.token_path, step.offset_file, step.rendering,
                                 step.inbox_log, step.chat_state, out);
        if (rc != 0)
            return 2;
        // The break is checked only between passes, so a running pass finishes and saves its
        // offset. An interruption returns 0, not a failure.
        if (tg_platform_break_pending() != 0) {
            std::fprintf(out, "%s: interrupted\n", label);
            return 0;
        }
        // There is no sleep after the last iteration or when poll is 0.
        if (i < iterations && poll != 0) {
            std::fprintf(out, "%s sleep: %lu seconds\n", label, poll);
            if (sleep_interrupted(poll)) {
                std::fprintf(out, "%s: interrupted\n", label);
                return 0;
            }
        }
    }
    return 0;
}

} // namespace

int tg_run_telegram_read_loop_paths(const char *token_path, const char *offset_file,
                                    tg_bot_rendering rendering, const char *inbox_log,
                                    const char *chat_state, const char *poll_text,
                                    const char *iterations_text, FILE *out)
{
    // Reading in the given rendering, never echo.
    loop_step step{token_path, offset_file, rendering, inbox_log, chat_state, false};
    return run_loop(step, "telegram read loop", poll_text, iterations_text, out);
}

int tg_run_telegram_manual_client(const char *token_path, const char *offset_file,
                                  const char *inbox_log, const char *chat_state,
                                  const char *poll_text, const char *iterations_text,
                                  FILE *out)
{
    std::fprintf(out, "telegram manual client: receiving\n");
    // Receives in the chat rendering, which updates chat_state, and then lists the chats from that
    // same file. A failed loop skips the list and the reply hints.
    if (tg_run_telegram_read_loop_paths(token_path, offset_file, TG_BOT_RENDER_CHAT, inbox_log,
                                        chat_state, poll_text, iterations_text, out) != 0)
        return 2;
    if (tg_run_telegram_chats(chat_state, out) != 0)
        return 2;
    std::fprintf(out, "telegram manual client: reply with --telegram-send-chat <file> "
                      "<chats-file> <index> <text>\n");
    std::fprintf(out, "telegram manual client: or --telegram-reply-default <index> <text>, "
                      "--telegram-send-last-default <text>\n");
    return 0;
}

// ---- echo ---------------------------------------------------------------------------------

int tg_run_telegram_echo_once(const char *token_path, const char *offset_text, FILE *out)
{
    if (token_path_checked(token_path, out) != 0)
        return 2;
    // Stateless: the offset comes from offset_text, and the next one is printed rather than saved.
    return echo_pass(token_path, offset_text, nullptr, out);
}

int tg_run_telegram_echo_once_state(const char *token_path, const char *offset_file, FILE *out)
{
    if (token_path_checked(token_path, out) != 0)
        return 2;
    if (empty(offset_file)) {
        std::fprintf(out, "telegram offset file: missing path\n");
        return 2;
    }
    // The offset is loaded from the file and saved back after each update.
    return echo_pass(token_path, nullptr, offset_file, out);
}

int tg_run_telegram_echo_loop(const char *token_path, const char *offset_file,
                              const char *poll_text, const char *iterations_text, FILE *out)
{
    if (token_path_checked(token_path, out) != 0)
        return 2;
    if (empty(offset_file)) {
        std::fprintf(out, "telegram offset file: missing path\n");
        return 2;
    }
    // The rendering and files go unused, because echo is set.
    loop_step step{token_path, offset_file, TG_BOT_RENDER_PLAIN, nullptr, nullptr, true};
    return run_loop(step, "telegram echo loop", poll_text, iterations_text, out);
}

// ---- offline modes ----------------------------------------------------------------------

int tg_run_telegram_path_test(const char *token, const char *method, FILE *out)
{
    // The built path contains the token, so it is wiped straight after building, before the status
    // is even checked, and only its length is kept. The shown path is rebuilt from the masked
    // token and the filtered method.
    char path[TG_BOT_PATH_CAPACITY];
    size_t length = 0;
    tg_telegram_status ts =
        tg_telegram_build_bot_path(token, method, path, sizeof path, &length);
    tg_mtproto_wipe(path, sizeof path);
    if (ts != TG_TELEGRAM_OK) {
        std::fprintf(out, "telegram path test: failed: %s\n", tg_telegram_status_name(ts));
        return 2;
    }
    char masked[64];
    char shown_method[TG_BOT_METHOD_CAPACITY];
    tg_telegram_mask_token(token, masked, sizeof masked);
    show_plain(method, shown_method, sizeof shown_method);
    std::fprintf(out, "telegram host: %s\n", tg_telegram_api_host());
    std::fprintf(out, "telegram path: /%s/%s\n", masked, shown_method);
    std::fprintf(out, "telegram path length: %lu\n", static_cast<unsigned long>(length));
    return 0;
}

int tg_run_telegram_token_file_path_test(const char *token_path, const char *method, FILE *out)
{
    char token[TG_BOT_TOKEN_CAPACITY];
    size_t token_length = 0;
    unsigned file_status = 0;
    tg_telegram_status ts = tg_telegram_load_token_file(token_path, token, sizeof token,
                                                        &token_length, &file_status);
    // On a load failure, the file status is added only for a file error.
    if (ts != TG_TELEGRAM_OK) {
        std::fprintf(out, "telegram token file: failed: %s", tg_telegram_status_name(ts));
        if (ts == TG_TELEGRAM_FILE_ERROR)
            std::fprintf(out, " / %s", tg_file_status_name(file_status));
        std::fprintf(out, "\n");
        return 2;
    }
    tg_bot_warn_shared_token_file(out, token_path);
    char path[TG_BOT_PATH_CAPACITY];
    size_t length = 0;
    ts = tg_telegram_build_bot_path(token, method, path, sizeof path, &length);
    // Both the token and the path holding it are wiped as soon as the path is built, so the path
    // is printed only as "<redacted>".
    tg_mtproto_wipe(token, sizeof token);
    tg_mtproto_wipe(path, sizeof path);
    if (ts != TG_TELEGRAM_OK) {
        std::fprintf(out, "telegram path test: failed: %s\n", tg_telegram_status_name(ts));
        return 2;
    }
    std::fprintf(out, "telegram host: %s\n", tg_telegram_api_host());
    std::fprintf(out, "telegram path: <redacted>\n");
    std::fprintf(out, "telegram path length: %lu\n", static_cast<unsigned long>(length));
    std::fprintf(out, "telegram token length: %lu\n", static_cast<unsigned long>(token_length));
    return 0;
}

// Looks field up in the top-level object of json. Bools and nulls are printed by value, and any
// other type as its filtered raw text.
int tg_run_json_test(const char *json, const char *field, FILE *out)
{
    if (json == nullptr)
        json = "";
    tg_json_value v{};
    tg_json_status js = tg_json_object_get(json, std::strlen(json), field, &v);
    if (js != TG_JSON_OK) {
        std::fprintf(out, "json test: failed: %s\n", tg_json_status_name(js));
        return 2;
    }
    char shown_field[256];
    show_plain(field, shown_field, sizeof shown_field);
    std::fprintf(out, "json field: %s\n", shown_field);
    std::fprintf(out, "json type: %s\n", tg_json_value_type_name(v.type));
    if (v.type == TG_JSON_BOOL) {
        std::fprintf(out, "json value: %s\n", v.bool_value ? "true" : "false");
    } else if (v.type == TG_JSON_NULL) {
        std::fprintf(out, "json value: null\n");
    } else {
        char shown[2048];
        (void)tg_text_filter_utf8(v.start, v.length, shown, sizeof shown, nullptr);
        std::fprintf(out, "json value: %s\n", shown);
    }
    return 0;
}

int tg_run_telegram_json_test(const char *json, FILE *out)
{
    if (json == nullptr)
        json = "";
    tg_telegram_response e{};
    unsigned json_status = 0;
    tg_telegram_status ts = tg_telegram_parse_response(json, std::strlen(json), &e, &json_status);
    if (ts != TG_TELEGRAM_OK) {
        std::fprintf(out, "telegram json test: failed: %s", tg_telegram_status_name(ts));
        // The JSON sub-status is added only for these two failures, where the parser filled it in.
        if (ts == TG_TELEGRAM_JSON_ERROR || ts == TG_TELEGRAM_MISSING_OK)
            std::fprintf(out, " / %s", tg_json_status_name(json_status));
        std::fprintf(out, "\n");
        return 2;
    }
    std::fprintf(out, "telegram json ok: %s\n", e.ok ? "true" : "false");
    if (e.has_description != 0) {
        char shown[512];
        (void)tg_bot_show_json_text(e.description, e.description_len, shown, sizeof shown);
        std::fprintf(out, "telegram json description: %s\n", shown);
    }
    if (e.has_result != 0)
        std::fprintf(out, "telegram json result type: %s\n",
                     tg_json_value_type_name(e.result.type));
    return 0;
}

// Checks the request builder offline against a fixed body, whose Content-Length must read 41.
int tg_run_http_post_self_test(FILE *out)
{
    static constexpr char kBody[] = "{\"chat_id\":123,\"text\":\"Hello from Amiga\"}";
    constexpr size_t body_length = sizeof kBody - 1;
    char request[512];
    size_t length = 0;
    tg_http_status st =
        tg_http_build_post_request(tg_telegram_api_host(), "/botTOKEN/sendMessage",
                                   "application/json", kBody, body_length, request,
                                   sizeof request, &length);
    if (st != TG_HTTP_OK) {
        std::fprintf(out, "http post self-test: failed: %s\n", tg_http_status_name(st));
        return 2;
    }
    char host_line[160];
    std::snprintf(host_line, sizeof host_line, "Host: %s\r\n", tg_telegram_api_host());
    char length_line[48];
    std::snprintf(length_line, sizeof length_line, "Content-Length: %lu\r\n",
                  static_cast<unsigned long>(body_length));
    static constexpr char kStart[] = "POST /botTOKEN/sendMessage HTTP/1.0\r\n";
    // The check covers the start line, the Host, Content-Type and Content-Length lines, and the
    // body at the end. length >= body_length guards the subtraction, and strcmp needs the request
    // to end right after the body.
    bool ok = std::strncmp(request, kStart, sizeof kStart - 1) == 0 &&
              std::strstr(request, host_line) != nullptr &&
              std::strstr(request, "Content-Type: application/json\r\n") != nullptr &&
              std::strstr(request, length_line) != nullptr && length >= body_length &&
              std::strcmp(request + length - body_length, kBody) == 0;
    if (!ok) {
        // On a mismatch the whole request is printed, to show what was built.
        std::fprintf(out, "http post self-test: failed: request mismatch\n%s\n", request);
        return 2;
    }
    std::fprintf(out, "http post self-test: ok request, %lu bytes\n",
                 static_cast<unsigned long>(length));
    std::fprintf(out, "http post body: %s\n", kBody);
    return 0;
}

namespace {

// The answer of an HTTP(S) test: the status line and the body, filtered.
void print_split_answer(FILE *out, const char *scheme, const char *data, size_t length)
{
    // An answer that does not parse is printed whole, filtered with "\n" as the last filter
    // argument, after the parse status.
    tg_http_response h{};
    tg_http_parse_status ps = tg_http_parse_response(data, length, &h);
    if (ps != TG_HTTP_PARSE_OK) {
        char shown[2048];
        (void)tg_text_filter_utf8(data, length, shown, sizeof shown, "\n");
        std::fprintf(out, "%s parse: failed: %s\n%s\n", scheme, tg_http_parse_status_name(ps),
                     shown);
        return;
    }
    std::fprintf(out, "%s status: %d", scheme, h.status_code);
    if (h.reason_len > 0) {
        char reason[128];
        (void)tg_text_filter_utf8(h.reason, h.reason_len, reason, sizeof reason, nullptr);
        std::fprintf(out, " %s", reason);
    }
    std::fprintf(out, "\n%s body: %lu bytes\n", scheme, static_cast<unsigned long>(h.body_len));
    char body[2048];
    (void)tg_text_filter_utf8(h.body, h.body_len, body, sizeof body, "\n\t");
    std::fprintf(out, "%s\n", body);
}

// The request path as shown: a Bot API path "/bot<token>/..." with the token
// masked.
void show_path(const char *path, char *out, size_t capacity)
{
    // Only a path that starts with "/bot" and has a later slash is masked. "/botXYZ/getMe" gives n
    // = 3 and is shown as "/", then the masked "XYZ", then "/getMe". Any other path is shown
    // filtered as it is.
    if (path == nullptr)
        path = "";
    const char *slash = std::strncmp(path, "/bot", 4) == 0 ? std::strchr(path + 4, '/') : nullptr;
    if (slash == nullptr) {
        show_plain(path, out, capacity);
        return;
    }
    char token[TG_BOT_TOKEN_CAPACITY];
    size_t n = static_cast<size_t>(slash - (path + 4));
    // A token longer than the buffer is cut to fit before masking.
    if (n >= sizeof token)
        n = sizeof token - 1;
    std::memcpy(token, path + 4, n);
    token[n] = '\0';
    char masked[64];
    tg_telegram_mask_token(token, masked, sizeof masked);
    // The plain token copy is wiped once it has been masked.
    tg_mtproto_wipe(token, sizeof token);
    char joined[512];
    std::snprintf(joined, sizeof joined, "/%s%s", masked, slash);
    show_plain(joined, out, capacity);
}

} // namespace

int tg_run_http_test(const char *host, const char *port, const char *path, FILE *out)
{
    char response[2048];
    size_t length = 0;
    unsigned net = 0;
    char error[128];
    // The answer is read into 2048 bytes. A network failure adds its net status, and a non-empty
    // error text is added in parentheses.
    tg_http_status st =
        tg_http_get(host, port, path, response, sizeof response, &length, &net, error,
                    sizeof error);
    if (st != TG_HTTP_OK) {
        std::fprintf(out, "http test: failed: %s", tg_http_status_name(st));
        if (st == TG_HTTP_NET_ERROR)
            std::fprintf(out, " / %s", tg_net_status_name(net));
        if (error[0] != '\0')
            std::fprintf(out, " (%s)", error);
        std::fprintf(out, "\n");
        return 2;
    }
    char shown[512];
    // A Bot API path is printed with its token masked.
    show_path(path, shown, sizeof shown);
    std::fprintf(out, "http test: %s:%s%s ok, received %lu bytes\n", host, port, shown,
                 static_cast<unsigned long>(length));
    print_split_answer(out, "http", response, length);
    return 0;
}

int tg_run_https_test(const char *host, const char *port, const char *path, FILE *out)
{
    char response[2048];
    size_t length = 0;
    unsigned tls = 0;
    unsigned net = 0;
    char error[128];
    tg_https_status st = tg_https_get(host, port, path, response, sizeof response, &length,
                                      &tls, &net, error, sizeof error);
    if (st != TG_HTTPS_OK) {
        std::fprintf(out, "https test: failed: %s", tg_https_status_name(st));
        // Detail is layered: the TLS status only for a TLS error, and the net status only when
        // that TLS status is a network error.
        if (st == TG_HTTPS_TLS_ERROR) {
            std::fprintf(out, " / %s", tg_tls_status_name(tls));
            if (tls == TG_TLS_NET_ERROR)
                std::fprintf(out, " / %s", tg_net_status_name(net));
        }
        if (error[0] != '\0')
            std::fprintf(out, " (%s)", error);
        std::fprintf(out, "\n");
        return 2;
    }
    char shown[512];
    show_path(path, shown, sizeof shown);
    // The path is masked as in the HTTP test, and the answer is split the same way.
    std::fprintf(out, "https test: %s:%s%s ok, received %lu bytes\n", host, port, shown,
                 static_cast<unsigned long>(length));
    print_split_answer(out, "https", response, length);
    return 0;
}
