/*
 * Runs the account's one-shot commands (dialogs, peer listing, username resolution, history and
 * sending), plus the send and delete calls that reuse a kept connection, and prints labelled text
 * lines or one JSON object per line. A one-shot entry point makes a report, checks its arguments,
 * reads the api_id from a file where asked and parses the target. It then builds one TL query and
 * passes it through exchange on a context that one_shot_context closes and wipes. Answers are
 * parsed into summaries and printed, and finish turns a failure into a JSON error object in JSON
 * mode. The peer tables, the message list and the JSON line buffer are file-scope globals shared
 * by the commands. The JSON line writer, its string escaper and the UTC date formatter close the
 * file.
 */
#include "tg_console_account.h"

#include "tg_console_ui.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_report.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstdarg>
#include <cstring>

namespace {

using tl = tg_mtproto_tl_status;
// Short name for the TL success status that every builder and parser result here is compared with.
constexpr tl OK = TG_MTPROTO_TL_OK;

// Packets a one-shot command waits for its answer (dialog and history pages
// are the largest answers the program asks for); a kept connection allows
// as many as the chat layers' simple queries.
constexpr uint32_t kOneShotPackets = 96;
constexpr uint32_t kKeptPackets = 600;
// Buffer size shared by both history queries; each builds into a stack array of this many bytes.
constexpr uint32_t kHistoryQuerySize = 128;
// Upper bound used by parse_limit; a limit of 0 or above 100 is refused as invalid arguments.
constexpr uint32_t kLimitMax = 100;

// JSON command names.
constexpr const char *kCmdGetDialogs = "get-dialogs";
constexpr const char *kCmdListPeers = "list-peers";
constexpr const char *kCmdResolve = "resolve-username";
constexpr const char *kCmdHistorySelf = "get-history-self";
constexpr const char *kCmdHistoryPeer = "get-history-peer";
constexpr const char *kCmdSendSelf = "send-self";
constexpr const char *kCmdSendPeer = "send-peer";

// One command's output: the report stream, where failure lines go, and
// what the JSON error object says about a failure.
struct report {
    FILE *out;
    FILE *diag; // `out` for text, standard error for JSON
    const char *label;
    const char *command;
    int json;
    const char *reason; // fixed reason of the failure, null while none
    // constructor and has_constructor are set only by fail_constructor, and finish shows the
    // constructor as hex text in the JSON error object.
    uint32_t constructor;
    uint32_t has_constructor;
    // rpc_code, has_rpc and rpc_message are filled by exchange from an rpc_error answer. resolve
    // also reads them to decide whether to fall back.
    int32_t rpc_code;
    uint32_t has_rpc;
    char rpc_message[128];
};

report make_report(FILE *out, const char *label, const char *command, int json)
{
    // Value-initialising zeroes the reason and every flag, so a fresh report has no failure
    // recorded.
    report r{};
    r.out = out;
    // In JSON mode standard output carries only JSON lines, so failure text is sent to standard
    // error.
    r.diag = json ? stderr : out;
    r.label = label;
    r.command = command;
    r.json = json;
    return r;
}

// A line of the text report (nothing in JSON mode).
[[gnu::format(printf, 2, 3)]] void say(report &r, const char *format, ...)
{
    // Text-only lines are dropped in JSON mode; the JSON output is built separately through
    // tg_json_line.
    if (r.json)
        return;
    va_list args;
    va_start(args, format);
    tg_vreportf(r.out, r.label, format, args);
    va_end(args);
}

// A failure line of this module, remembered for the JSON error object.
[[gnu::format(printf, 3, 4)]] int fail(report &r, const char *reason, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    // The failure line always goes to diag, whatever the mode, so in JSON mode it reaches standard
    // error and the error object follows on out.
    tg_vreportf(r.diag, r.label, format, args);
    va_end(args);
    // The first reason wins: a later failure on the way out does not replace the cause already
    // recorded.
    if (r.reason == nullptr)
        r.reason = reason;
    return 2;
}

// The reason text is also the whole printed line, e.g. "invalid-arguments".
int fail_plain(report &r, const char *reason) { return fail(r, reason, "%s", reason); }

int fail_constructor(report &r, const char *reason, uint32_t constructor)
{
    r.constructor = constructor;
    r.has_constructor = 1;
    return fail(r, reason, "%s constructor 0x%08lx", reason,
                static_cast<unsigned long>(constructor));
}

// A failure whose line a lower layer already printed.
int failed(report &r, const char *reason, int status = 2)
{
    if (r.reason == nullptr)
        r.reason = reason;
    // The lower layer's status passes through unchanged, which lets exchange return the no-answer
    // code.
    return status;
}

// One buffer is shared by every JSON line in the file. Each line is begun, filled and ended before
// the next begins, and a line longer than 32768 bytes overflows and is not written.
char g_line[32768];

// Ends a command: in JSON mode a failure becomes the error object.
int finish(report &r, int status)
{
    if (status == TG_MTPROTO_QUERY_NO_ANSWER)
        status = 2; // the commands end with 0 or 2
    // Text mode and success return at once, because the failure lines were printed when each
    // failure happened.
    if (!r.json || status == 0)
        return status;
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "error");
    tg_json_line_string(&line, "label", r.label);
    // A failure with no recorded reason, such as a bare status of 2, is reported as "failed".
    tg_json_line_string(&line, "reason", r.reason != nullptr ? r.reason : "failed");
    tg_json_line_u32(&line, "status", static_cast<uint32_t>(status));
    // The constructor and rpc fields appear only when a failure set them.
    if (r.has_constructor)
        tg_json_line_hex32(&line, "constructor", r.constructor);
    if (r.has_rpc) {
        tg_json_line_i32(&line, "rpc_code", r.rpc_code);
        tg_json_line_string(&line, "rpc_message", r.rpc_message);
    }
    (void)tg_json_line_end(&line, r.out);
    return status;
}

// A null text and an empty text both count as not given.
bool given(const char *text) { return text != nullptr && text[0] != '\0'; }

// A whole decimal number from 1 to 100.
bool parse_limit(const char *text, uint32_t *limit)
{
    uint32_t v = 0;
    // tg_parse_u32 reads the number: "100" gives 100, while "0", "101" or an unparsable text
    // fails.
    if (!given(text) || !tg_parse_u32(text, &v) || v == 0 || v > kLimitMax)
        return false;
    *limit = v;
    return true;
}

// API credentials: the api_id text of the credentials file (the hash is
// wiped at once; the queries carry only the id).
struct api_id_text {
    char text[TG_MTPROTO_API_ID_SIZE];
};

int load_api_id(report &r, const char *api_file, api_id_text *id)
{
    // The reader fills both id and hash, so the hash needs a buffer. The guard wipes that buffer
    // on every return.
    char hash[TG_MTPROTO_API_HASH_SIZE];
    tg_wipe_guard hash_guard(hash, sizeof hash);
    // The file reader prints its own failure line, so only the reason is recorded.
    if (tg_mtproto_load_api_file(api_file, id->text, hash, r.diag, r.label) != 0)
        return failed(r, "api-file-load-failed");
    return 0;
}

// The one-shot context: closed and wiped (the key with it) on every way out.
struct one_shot_context {
    tg_mtproto_auth_context ctx{};
    one_shot_context() { tg_net_connection_init(&ctx.connection); }
    ~one_shot_context()
    {
        // Closing comes before wiping, so the connection ends while the context is still intact.
        // The wipe then clears the key and the rest of the session state, on early returns too.
        tg_mtproto_close_auth_context(&ctx);
        tg_mtproto_wipe(&ctx, sizeof ctx);
    }
    // Copying is removed so that no second object can close or wipe the same context.
    one_shot_context(const one_shot_context &) = delete;
    one_shot_context &operator=(const one_shot_context &) = delete;
};

// The exchange: 0 with an unpacked result that is not an rpc_error; 2 or 3
// with the failure reported.
int exchange(report &r, const tg_mtproto_query_target *t, tg_mtproto_auth_context *ctx,
             const tg_mtproto_tl_writer &w, tg_mtproto_rpc_result *result, uint32_t packets)
{
    *result = tg_mtproto_rpc_result{};
    // A short flood wait is waited out once (one line on standard error).
    const int rc = tg_session_life_send_query(t, ctx, w.data, w.position, result, r.diag,
                                              stderr, r.label, packets);
    // A transport failure; the no-answer status keeps its own reason and is passed back for finish
    // to map to 2.
    if (rc != 0)
        return failed(r, rc == TG_MTPROTO_QUERY_NO_ANSWER ? "no-answer" : "exchange-failed",
                      rc);
    // An rpc_error is a failure even though the exchange itself worked. Its code and message are
    // kept for the JSON error object and for resolve's fallback choice.
    if (result->constructor == TG_MTPROTO_RPC_ERROR) {
        int32_t code = 0;
        // A malformed rpc_error body gives no code to report, so it fails with a reason of its
        // own.
        if (tg_mtproto_rpc_error_text(result, &code, r.rpc_message, sizeof r.rpc_message) != 0)
            return fail_plain(r, "rpc-error-parse-failed");
        r.rpc_code = code;
        r.has_rpc = 1;
        (void)tg_mtproto_print_rpc_error(r.label, result, r.diag);
        return failed(r, "rpc-error");
    }
    // A gzip-packed result is unpacked here, so callers always parse the plain body.
    if (tg_mtproto_unpack_gzip_result(result, r.diag, r.label) != 0)
        return failed(r, "gzip-unpack-failed");
    return 0;
}

// The common arguments of every command: the stream, then the target.
int parse_target(report &r, const char *host, const char *port, const char *api_id,
                 const char *auth_file, const char *dc_text, tg_mtproto_query_target *t)
{
    // All four texts must be non-empty before the target parser sees them; the DC text is not
    // checked here and is left to the parser.
    if (!given(host) || !given(port) || !given(api_id) || !given(auth_file) ||
        tg_mtproto_query_target_parse(host, port, api_id, auth_file, dc_text, t) != 0)
        return fail_plain(r, "invalid-arguments");
    if (t->dc == 0) // as the one-shot queries of the login: a DC must be named
        return fail(r, "invalid-arguments", "dc-invalid %s (a data centre is 1 to 5, or test:N)",
                    dc_text);
    return 0;
}

const char *yes_no(uint32_t v) { return v != 0 ? "yes" : "NO"; }

// ---- peer rows ------------------------------------------------------------------------

tg_mtproto_peer_cache g_kept;  // the table that is saved
tg_mtproto_peer_cache g_fresh; // what the answer held
tg_mtproto_peer_cache g_peers; // users and chats of a history answer

// One row: in text "%s: peer %lu type %s id 0x%08lx%08lx[ title T][ username U]
// [ unread %lu]"; in JSON an object of type "peer".
void print_row(report &r, const tg_mtproto_peer_cache_entry &e, uint32_t index, int unread)
{
    // JSON rows always carry title and username (null when empty), the self, bot and access-hash
    // flags, and the top message id.
    if (r.json) {
        tg_json_line line;
        tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "peer");
        tg_json_line_u32(&line, "index", index);
        tg_json_line_string(&line, "peer_type", tg_mtproto_peer_constructor_name(e.type));
        tg_json_line_u64(&line, "id", e.id_high, e.id_low);
        tg_json_line_string(&line, "title", e.title[0] != '\0' ? e.title : nullptr);
        tg_json_line_string(&line, "username", e.username[0] != '\0' ? e.username : nullptr);
        tg_json_line_bool(&line, "self", static_cast<int>(e.self));
        tg_json_line_bool(&line, "bot", static_cast<int>(e.bot));
        tg_json_line_bool(&line, "access_hash", static_cast<int>(e.has_access_hash));
        tg_json_line_u32(&line, "top", e.top);
        // list_peers asks for the unread count and resolve does not.
        if (unread)
            tg_json_line_u32(&line, "unread", e.unread);
        (void)tg_json_line_end(&line, r.out);
        return;
    }
    // The 64-bit id prints as two 32-bit halves of eight hex digits each, high half first.
    std::fprintf(r.out, "%s: peer %lu type %s id 0x%08lx%08lx", r.label,
                 static_cast<unsigned long>(index), tg_mtproto_peer_constructor_name(e.type),
                 static_cast<unsigned long>(e.id_high), static_cast<unsigned long>(e.id_low));
    if (e.title[0] != '\0') {
        std::fputs(" title ", r.out);
        // Titles and usernames go through the UI printer rather than straight to the stream.
        tg_console_ui_print_cache_text(r.out, e.title);
    }
    if (e.username[0] != '\0') {
        std::fputs(" username ", r.out);
        tg_console_ui_print_cache_text(r.out, e.username);
    }
    if (unread)
        std::fprintf(r.out, " unread %lu", static_cast<unsigned long>(e.unread));
    std::fputs("\n", r.out);
}

// The public index of a row of `table` (0 for the own row or none).
uint32_t index_in(const tg_mtproto_peer_cache &table, const tg_mtproto_peer_cache_entry &e)
{
    // A linear search on type and both id halves. The first match gets its public index from the
    // cache, and no match gives 0.
    for (uint32_t i = 0; i < table.count; ++i) {
        const tg_mtproto_peer_cache_entry &k = table.entries[i];
        if (k.type == e.type && k.id_high == e.id_high && k.id_low == e.id_low)
            return tg_mtproto_peer_cache_public_index_of(&table, i);
    }
    return 0;
}

tg_mtproto_peer_ref ref_of(const tg_mtproto_peer_cache_entry &e)
{
    // Copied field by field: the type, the id halves, the access-hash halves and whether a hash is
    // present.
    return tg_mtproto_peer_ref{e.type, e.id_high, e.id_low, e.access_hash_high,
                               e.access_hash_low, e.has_access_hash};
}

int save_kept(report &r, const char *path)
{
    // The saver prints its own failure line; only the reason is added here.
    if (tg_mtproto_save_peer_cache_file(path, &g_kept, r.diag, r.label) !=
        TG_MTPROTO_PEER_CACHE_OK)
        return failed(r, "peer-cache-save-failed");
    return 0;
}

// ---- messages -------------------------------------------------------------------------

tg_mtproto_message_text_list g_messages;

// The sender of a message: its from_id; else the own user for an outgoing
// message and the chat itself for an incoming one.
void print_message(report &r, const tg_mtproto_message_text &m, const tg_mtproto_peer_ref &chat)
{
    // A message without from_id has sender type 0. An outgoing one then takes the own user row of
    // g_peers, and an incoming one the chat.
    tg_mtproto_peer_ref sender = m.from;
    if (sender.type == 0) {
        const tg_mtproto_peer_cache_entry *self = tg_mtproto_peer_cache_self_entry(&g_peers);
        // With no own row in g_peers, an outgoing message keeps type 0 and prints null sender
        // fields.
        if (m.out && self != nullptr)
            sender = ref_of(*self);
        else if (!m.out)
            sender = chat;
    }
    // print_message is reached only in JSON mode, after report_history has filled g_peers for the
    // sender labels.
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "message");
    tg_json_line_u32(&line, "id", m.id);
    // The date appears twice: as ISO text and as raw unix seconds.
    tg_json_line_date(&line, "date", m.date);
    tg_json_line_u32(&line, "date_unix", m.date);
    tg_json_line_bool(&line, "outgoing", static_cast<int>(m.out));
    if (sender.type != 0) {
        tg_json_line_string(&line, "sender_type", tg_mtproto_peer_constructor_name(sender.type));
        tg_json_line_u64(&line, "sender_id", sender.id_high, sender.id_low);
        // The label comes from g_peers when the answer listed that peer. Otherwise "sender" is
        // null while the type and id are still printed.
        const tg_mtproto_peer_cache_entry *e =
            tg_peer_cache_find(&g_peers, sender.type, sender.id_high, sender.id_low);
        char label[TG_MTPROTO_PEER_LABEL_SIZE] = "";
        if (e != nullptr)
            tg_mtproto_peer_cache_entry_label(e, label, sizeof label);
        tg_json_line_string(&line, "sender", label[0] != '\0' ? label : nullptr);
    } else {
        tg_json_line_null(&line, "sender_type");
        tg_json_line_null(&line, "sender_id");
        tg_json_line_null(&line, "sender");
    }
    tg_json_line_string(&line, "text", m.text);
    // A reply to message id 0 prints as no reply.
    if (m.has_reply && m.reply_to_msg_id != 0)
        tg_json_line_u32(&line, "reply_to", m.reply_to_msg_id);
    else
        tg_json_line_null(&line, "reply_to");
    // A quote is shown only for a reply whose quote text is not empty.
    tg_json_line_string(&line, "quote", m.has_reply && m.quote[0] != '\0' ? m.quote : nullptr);
    (void)tg_json_line_end(&line, r.out);
}

// The history report of both history commands.
int report_history(report &r, const tg_mtproto_rpc_result &result,
                   const tg_mtproto_peer_ref &chat)
{
    tg_mtproto_messages_summary s{};
    // The summary must parse; if it does not, the whole command fails with the answer's
    // constructor.
    if (tg_mtproto_parse_messages_summary(result.constructor, result.body, result.body_length,
                                          &s) != OK)
        return fail_constructor(r, "messages-parse-failed", result.constructor);
    // A list that fails to parse is replaced by an empty one, so the counts are still reported,
    // just without message lines.
    if (tg_mtproto_parse_message_text_list(result.constructor, result.body, result.body_length,
                                           &g_messages) != OK)
        g_messages = tg_mtproto_message_text_list{};
    char notice[96];
    (void)tg_mtproto_format_not_shown(&g_messages, notice, sizeof notice);
    // Text mode prints only the counts and the notice; the per-message lines exist only in JSON.
    if (!r.json) {
        say(r, "ok");
        say(r, "constructor 0x%08lx", static_cast<unsigned long>(s.constructor));
        say(r, "messages %lu chats %lu users %lu", static_cast<unsigned long>(s.messages),
            static_cast<unsigned long>(s.chats), static_cast<unsigned long>(s.users));
        if (s.slice)
            say(r, "count %lu", static_cast<unsigned long>(s.total_count));
        if (notice[0] != '\0')
            say(r, "%s", notice);
        return 0;
    }
    (void)tg_mtproto_parse_message_peers(result.constructor, result.body, result.body_length,
                                         &g_peers);
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "summary");
    tg_json_line_hex32(&line, "constructor", s.constructor);
    tg_json_line_u32(&line, "messages", s.messages);
    tg_json_line_u32(&line, "chats", s.chats);
    tg_json_line_u32(&line, "users", s.users);
    // In JSON the total count is given for a slice or a channel answer; in text it is given only
    // for a slice.
    if (s.slice || s.channel)
        tg_json_line_u32(&line, "count", s.total_count);
    else
        tg_json_line_null(&line, "count");
    tg_json_line_u32(&line, "listed", g_messages.count);
    tg_json_line_bool(&line, "truncated", static_cast<int>(g_messages.truncated));
    tg_json_line_u32(&line, "not_shown", g_messages.failed);
    if (g_messages.first_failed != 0)
        tg_json_line_hex32(&line, "not_shown_unknown", g_messages.first_failed);
    else
        tg_json_line_null(&line, "not_shown_unknown");
    (void)tg_json_line_end(&line, r.out);
    if (notice[0] != '\0') {
        tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "notice");
        tg_json_line_string(&line, "text", notice);
        (void)tg_json_line_end(&line, r.out);
    }
    // One JSON line per listed message, in the order the list holds them.
    for (uint32_t i = 0; i < g_messages.count; ++i)
        print_message(r, g_messages.entries[i], chat);
    return 0;
}


// The send report of both send commands and the chat's send.
int report_sent(report &r, const tg_mtproto_rpc_result &result, uint32_t random_high,
                uint32_t random_low, uint32_t *message_id_out)
{
    tg_mtproto_updates_summary s{};
    // The updates summary must parse; otherwise the command fails with the answer's constructor.
    if (tg_mtproto_parse_updates_summary(result.constructor, result.body, result.body_length,
                                         &s) != OK)
        return fail_constructor(r, "updates-parse-failed", result.constructor);
    // The random id pair drawn for the query picks the new message out of the answer. A result of
    // 0 means it was not found, and it prints as null in JSON.
    const uint32_t id = tg_mtproto_find_sent_message_id(result.constructor, result.body,
                                                        result.body_length, random_high,
                                                        random_low);
    // The id is handed back in both modes, for callers on a kept connection.
    if (message_id_out != nullptr)
        *message_id_out = id;
    if (!r.json) {
        say(r, "ok");
        say(r, "constructor 0x%08lx", static_cast<unsigned long>(s.constructor));
        // Text mode shows the id and date only for the short sent form. JSON prints the id found
        // by random id for every form.
        if (s.short_sent)
            say(r, "message_id %lu date %lu", static_cast<unsigned long>(s.message_id),
                static_cast<unsigned long>(s.date));
        return 0;
    }
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "sent");
    tg_json_line_hex32(&line, "constructor", s.constructor);
    if (id != 0)
        tg_json_line_u32(&line, "message_id", id);
    else
        tg_json_line_null(&line, "message_id");
    if (s.short_sent)
        tg_json_line_date(&line, "date", s.date);
    else
        tg_json_line_null(&line, "date");
    (void)tg_json_line_end(&line, r.out);
    return 0;
}

// ---- the commands ---------------------------------------------------------------------

int get_dialogs(report &r, const tg_mtproto_query_target &t, uint32_t limit)
{
    uint8_t query[TG_MTPROTO_DIALOGS_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_messages_get_dialogs(&w, limit) != OK)
        return fail_plain(r, "query-build-failed");
    one_shot_context c;
    tg_mtproto_rpc_result result;
    // The context lives until this function returns, so the connection is closed and wiped on
    // every return below.
    if (const int rc = exchange(r, &t, &c.ctx, w, &result, kOneShotPackets); rc != 0)
        return rc;
    tg_mtproto_dialogs_summary s{};
    if (tg_mtproto_parse_dialogs_summary(result.constructor, result.body, result.body_length,
                                         &s) != OK)
        return fail_constructor(r, "dialogs-parse-failed", result.constructor);
    // Static storage: the list outlives the call and is overwritten on each call.
    static tg_mtproto_dialog_peer_list list;
    const bool listed = tg_mtproto_parse_dialog_peer_list(result.constructor, result.body,
                                                          result.body_length, &list) == OK;
    // A list that did not parse becomes empty, so JSON prints peer_count 0 along with the skipped
    // flag.
    if (!listed)
        list = tg_mtproto_dialog_peer_list{};
    if (!r.json) {
        say(r, "ok");
        say(r, "constructor 0x%08lx", static_cast<unsigned long>(s.constructor));
        say(r, "dialogs %lu messages %lu chats %lu users %lu",
            static_cast<unsigned long>(s.dialogs), static_cast<unsigned long>(s.messages),
            static_cast<unsigned long>(s.chats), static_cast<unsigned long>(s.users));
        // The total count is printed only for slice or not-modified answers.
        if (s.slice || s.not_modified)
            say(r, "count %lu", static_cast<unsigned long>(s.total_count));
        if (listed) {
            say(r, "peer_count %lu", static_cast<unsigned long>(list.count));
            for (uint32_t i = 0; i < list.count; ++i) {
                const tg_mtproto_dialog_peer_entry &e = list.entries[i];
                say(r, "peer %lu type %s id 0x%08lx%08lx top %lu unread %lu",
                    static_cast<unsigned long>(i + 1),
                    tg_mtproto_peer_constructor_name(e.peer.type),
                    static_cast<unsigned long>(e.peer.id_high),
                    static_cast<unsigned long>(e.peer.id_low),
                    static_cast<unsigned long>(e.top_message),
                    static_cast<unsigned long>(e.unread_count));
            }
            if (list.truncated)
                say(r, "peer_list_truncated");
        } else if (s.dialogs > 0) {
            // The peer list failed to parse although dialogs exist; an answer with zero dialogs
            // needs no note.
            say(r, "peer_list_parse_skipped");
        }
        return 0;
    }
    tg_json_line line;
    tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "summary");
    tg_json_line_hex32(&line, "constructor", s.constructor);
    tg_json_line_u32(&line, "dialogs", s.dialogs);
    tg_json_line_u32(&line, "messages", s.messages);
    tg_json_line_u32(&line, "chats", s.chats);
    tg_json_line_u32(&line, "users", s.users);
    if (s.slice || s.not_modified)
        tg_json_line_u32(&line, "count", s.total_count);
    else
        tg_json_line_null(&line, "count");
    tg_json_line_u32(&line, "peer_count", list.count);
    tg_json_line_bool(&line, "peer_list_truncated", static_cast<int>(list.truncated));
    tg_json_line_bool(&line, "peer_list_parse_skipped", !listed && s.dialogs > 0);
    (void)tg_json_line_end(&line, r.out);
    for (uint32_t i = 0; i < list.count; ++i) {
        const tg_mtproto_dialog_peer_entry &e = list.entries[i];
        tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "peer");
        // Peers are numbered from 1 in answer order, not by the saved table's public index.
        tg_json_line_u32(&line, "number", i + 1);
        tg_json_line_string(&line, "peer_type", tg_mtproto_peer_constructor_name(e.peer.type));
        tg_json_line_u64(&line, "id", e.peer.id_high, e.peer.id_low);
        tg_json_line_u32(&line, "top", e.top_message);
        tg_json_line_u32(&line, "unread", e.unread_count);
        (void)tg_json_line_end(&line, r.out);
    }
    return 0;
}

int get_dialogs_checked(report &r, const char *host, const char *port, const char *api_id,
                        const char *auth_file, const char *dc_text, const char *limit_text)
{
    uint32_t limit = 0;
    tg_mtproto_query_target t;
    // The limit is checked before the target, so a bad limit is reported without reading the
    // target texts.
    if (!parse_limit(limit_text, &limit))
        return fail_plain(r, "invalid-arguments");
    if (parse_target(r, host, port, api_id, auth_file, dc_text, &t) != 0)
        return 2;
    return get_dialogs(r, t, limit);
}

int list_peers(report &r, const tg_mtproto_query_target &t, uint32_t limit, const char *path)
{
    // A missing or unreadable file starts an empty table; `existed` also decides between merge and
    // replace below.
    const bool existed =
        tg_mtproto_load_peer_cache_file(path, &g_kept) == TG_MTPROTO_PEER_CACHE_OK;
    if (!existed)
        tg_mtproto_peer_cache_clear(&g_kept);
    // One offset row per kept peer, holding its ref, its top message and its self flag.
    static tg_mtproto_dialogs_offset_row rows[TG_MTPROTO_PEER_CACHE_CAPACITY];
    for (uint32_t i = 0; i < g_kept.count; ++i) {
        const tg_mtproto_peer_cache_entry &e = g_kept.entries[i];
        rows[i] = tg_mtproto_dialogs_offset_row{ref_of(e), e.top, e.self};
    }
    uint32_t offset_id = 0;
    tg_mtproto_peer_ref offset_peer{};
    // Non-zero when the page offset was taken from the cached rows; zero marks the first page,
    // reported as "first".
    const int from_cache = tg_mtproto_dialogs_page_offset(rows, g_kept.count, &offset_id,
                                                          &offset_peer);
    tg_json_line line;
    if (r.json) {
        tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "page");
        tg_json_line_bool(&line, "first", !from_cache);
        tg_json_line_u32(&line, "offset_id", offset_id);
        tg_json_line_u32(&line, "cached_peers", g_kept.count);
        (void)tg_json_line_end(&line, r.out);
    } else if (from_cache) {
        say(r, "page offset top %lu from cached peers %lu", static_cast<unsigned long>(offset_id),
            static_cast<unsigned long>(g_kept.count));
    } else {
        say(r, "page offset first");
    }

    uint8_t query[TG_MTPROTO_DIALOGS_PAGE_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_messages_get_dialogs_page(&w, limit, offset_id, &offset_peer) != OK)
        return fail_plain(r, "query-build-failed");
    one_shot_context c;
    tg_mtproto_rpc_result result;
    if (const int rc = exchange(r, &t, &c.ctx, w, &result, kOneShotPackets); rc != 0)
        return rc;
    tg_mtproto_dialogs_summary s{};
    // Cleared first so that the parse fills an empty table.
    tg_mtproto_peer_cache_clear(&g_fresh);
    // Both the summary and the peer table must parse. If either fails, the command ends before the
    // file is touched.
    if (tg_mtproto_parse_dialogs_summary(result.constructor, result.body, result.body_length,
                                         &s) != OK ||
        tg_mtproto_parse_dialog_peer_cache(result.constructor, result.body, result.body_length,
                                           &g_fresh) != OK)
        return fail_constructor(r, "dialogs-parse-failed", result.constructor);
    // A page is merged into the kept table; with no readable file, the fresh page becomes the
    // table.
    if (existed)
        tg_mtproto_merge_peer_cache(&g_kept, &g_fresh);
    else
        g_kept = g_fresh;
    // Saved before printing, so the printed rows are the rows on disk, and a failed save prints
    // none.
    if (save_kept(r, path) != 0)
        return 2;

    // More pages exist when the dialog total exceeds the kept rows, e.g. a total of 250 with 100
    // rows kept.
    const bool more = g_kept.total_dialogs > g_kept.count;
    if (r.json) {
        tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "summary");
        tg_json_line_hex32(&line, "constructor", result.constructor);
        tg_json_line_u32(&line, "peers", g_kept.count);
        tg_json_line_u32(&line, "total_dialogs", g_kept.total_dialogs);
        tg_json_line_u32(&line, "users", g_kept.users);
        tg_json_line_u32(&line, "chats", g_kept.chats);
        tg_json_line_bool(&line, "truncated", static_cast<int>(g_kept.truncated));
        tg_json_line_bool(&line, "more_peers_available", more);
        tg_json_line_string(&line, "peer_cache", path);
        (void)tg_json_line_end(&line, r.out);
    } else {
        say(r, "ok");
        say(r, "constructor 0x%08lx", static_cast<unsigned long>(result.constructor));
        say(r, "peers %lu total_dialogs %lu users %lu chats %lu",
            static_cast<unsigned long>(g_kept.count),
            static_cast<unsigned long>(g_kept.total_dialogs),
            static_cast<unsigned long>(g_kept.users), static_cast<unsigned long>(g_kept.chats));
    }
    // Each row prints with its public index in the saved table and its unread count.
    for (uint32_t i = 0; i < g_kept.count; ++i)
        print_row(r, g_kept.entries[i], tg_mtproto_peer_cache_public_index_of(&g_kept, i), 1);
    if (!r.json) {
        if (g_kept.truncated)
            say(r, "peer_cache_truncated");
        if (more)
            say(r, "more_peers_available cached %lu total %lu",
                static_cast<unsigned long>(g_kept.count),
                static_cast<unsigned long>(g_kept.total_dialogs));
        std::fprintf(r.out, "%s: peer_cache_saved ", r.label);
        tg_console_ui_print_cache_text(r.out, path);
        std::fputs("\n", r.out);
    }
    return 0;
}

// contacts.resolveUsername in the form layers before the flags word knew.
tl build_resolve_username_old(tg_mtproto_tl_writer *w, const char *username)
{
    // A null writer or an empty name is refused, and the writer is left untouched.
    if (w == nullptr || !given(username))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    const uint32_t start = w->position;
    tl st = tg_mtproto_tl_write_u32(w, TG_MTPROTO_CONTACTS_RESOLVE_USERNAME_OLD);
    if (st == OK)
        st = tg_mtproto_tl_write_bytes(w, username,
                                       static_cast<uint32_t>(std::strlen(username)));
    // A failed write rolls the position back, so no half-written query stays in the buffer.
    if (st != OK)
        w->position = start;
    return st;
}

// The server did not know the first form: an rpc_error about the method or
// constructor itself.
bool form_refused(const report &r)
{
    // A prefix match on the rpc message: only errors naming the method or the constructor as
    // invalid count as a refused form.
    return r.has_rpc && (std::strncmp(r.rpc_message, "INPUT_METHOD_INVALID", 20) == 0 ||
                         std::strncmp(r.rpc_message, "INPUT_CONSTRUCTOR_INVALID", 25) == 0);
}

int resolve(report &r, const tg_mtproto_query_target &t, const char *username, const char *path)
{
    char name[128];
    // A name that normalises to nothing is refused before any connection is made.
    tg_mtproto_normalize_username(username, name, sizeof name);
    if (name[0] == '\0')
        return fail_plain(r, "empty-username");

    uint8_t query[TG_MTPROTO_RESOLVE_USERNAME_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    // The flags form is tried first; the older form is built only for the fallback.
    if (tg_mtproto_build_contacts_resolve_username_flags(&w, name) != OK)
        return fail_plain(r, "query-build-failed");
    one_shot_context c;
    // Connect first: a fallback is for an answer that did not come, not for
    // a connection that could not be made.
    if (tg_mtproto_ensure_target_context(&t, &c.ctx, r.diag, r.label) != 0)
        return failed(r, "exchange-failed");
    tg_mtproto_rpc_result result;
    int rc = exchange(r, &t, &c.ctx, w, &result, kOneShotPackets);
    int fallback = 0;
    // An answer came but could not be read, and a fallback would not change that, so these two
    // reasons end the command.
    const bool answered_badly =
        r.reason != nullptr && (std::strcmp(r.reason, "rpc-error-parse-failed") == 0 ||
                                std::strcmp(r.reason, "gzip-unpack-failed") == 0);
    // Falls back on no answer, on a failure without an rpc_error, or on an rpc_error refusing the
    // form. Any other rpc_error ends the command here.
    if (rc != 0 && !answered_badly &&
        (rc == TG_MTPROTO_QUERY_NO_ANSWER || !r.has_rpc || form_refused(r))) {
        std::fprintf(r.diag, "%s: modern-method-no-result, trying fallback\n", r.label);
        // The first attempt's reason and rpc flag are cleared, so the report describes the
        // fallback's outcome.
        r.reason = nullptr;
        r.has_rpc = 0;
        fallback = 1;
        // The same buffer and the same connected context are reused for the older form.
        tg_mtproto_tl_writer_init(&w, query, sizeof query);
        if (build_resolve_username_old(&w, name) != OK)
            return fail_plain(r, "fallback-query-build-failed");
        rc = exchange(r, &t, &c.ctx, w, &result, kOneShotPackets);
    }
    if (rc != 0)
        return rc;
    if (!r.json)
        say(r, "result constructor 0x%08lx body %lu",
            static_cast<unsigned long>(result.constructor),
            static_cast<unsigned long>(result.body_length));
    tg_mtproto_peer_cache_clear(&g_fresh);
    // The answer must yield at least one peer; an empty table is treated as a parse failure.
    if (tg_mtproto_parse_resolved_peer_cache(result.constructor, result.body,
                                             result.body_length, &g_fresh) != OK ||
        g_fresh.count == 0)
        return fail_constructor(r, "peer-parse-failed", result.constructor);
    // A readable file gets the resolved peers merged in; otherwise the fresh table becomes the
    // kept one.
    if (tg_mtproto_load_peer_cache_file(path, &g_kept) == TG_MTPROTO_PEER_CACHE_OK)
        tg_mtproto_merge_peer_cache(&g_kept, &g_fresh);
    else
        g_kept = g_fresh;
    if (save_kept(r, path) != 0)
        return 2;
    if (r.json) {
        tg_json_line line;
        tg_json_line_begin(&line, g_line, sizeof g_line, r.command, "summary");
        tg_json_line_string(&line, "username", name);
        tg_json_line_hex32(&line, "constructor", result.constructor);
        tg_json_line_bool(&line, "fallback", fallback);
        tg_json_line_u32(&line, "peers", g_fresh.count);
        tg_json_line_string(&line, "peer_cache", path);
        (void)tg_json_line_end(&line, r.out);
    } else {
        say(r, "ok");
        std::fprintf(r.out, "%s: username ", r.label);
        tg_console_ui_print_cache_text(r.out, name);
        std::fputs("\n", r.out);
    }
    // Each resolved row shows the index it has in the saved table, found there by type and id.
    for (uint32_t i = 0; i < g_fresh.count; ++i)
        print_row(r, g_fresh.entries[i], index_in(g_kept, g_fresh.entries[i]), 0);
    if (!r.json) {
        std::fprintf(r.out, "%s: peer_cache_saved ", r.label);
        tg_console_ui_print_cache_text(r.out, path);
        std::fputs("\n", r.out);
    }
    return 0;
}

int history_self(report &r, const char *host, const char *port, const char *api_id,
                 const char *auth_file, const char *dc_text, const char *limit_text)
{
    uint32_t limit = 0;
    tg_mtproto_query_target t;
    if (!parse_limit(limit_text, &limit))
        return fail_plain(r, "invalid-arguments");
    if (parse_target(r, host, port, api_id, auth_file, dc_text, &t) != 0)
        return 2;
    uint8_t query[kHistoryQuerySize];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_messages_get_history_self(&w, limit) != OK)
        return fail_plain(r, "query-build-failed");
    one_shot_context c;
    tg_mtproto_rpc_result result;
    if (const int rc = exchange(r, &t, &c.ctx, w, &result, kOneShotPackets); rc != 0)
        return rc;
    // The own chat: every message is the user's own, whatever the answer says.
    const tg_mtproto_peer_ref self{};
    return report_history(r, result, self);
}

// Loads the row, prints its line, sends; shared by the one-shot command and
// the chat's kept connection.
int send_peer(report &r, const tg_mtproto_query_target &t, tg_mtproto_auth_context *ctx,
              const char *path, const char *index_text, const char *text, uint32_t reply_to,
              uint32_t packets, uint32_t *message_id_out, const uint32_t *random_id = nullptr)
{
    // Cleared first, so every failure leaves the caller a message id of 0.
    if (message_id_out != nullptr)
        *message_id_out = 0;
    tg_mtproto_peer_ref peer{};
    // The row is read by its index text from the peer cache file, and the loader prints its own
    // failure.
    if (tg_mtproto_load_peer_cache_peer(path, index_text, &peer, r.diag, r.label) !=
        TG_MTPROTO_PEER_CACHE_OK)
        return failed(r, "peer-cache-load-failed");
    const char *type = peer.type == TG_MTPROTO_PEER_USER      ? "user"
                       : peer.type == TG_MTPROTO_PEER_CHAT    ? "chat"
                       : peer.type == TG_MTPROTO_PEER_CHANNEL ? "channel"
                                                              : "?";
    // The diagnostic goes to diag, so in JSON mode it reaches standard error and leaves the JSON
    // stream clean of text.
    std::fprintf(r.diag, "%s: peer=%s id=0x%08lx%08lx access_hash=%s\n", r.label, type,
                 static_cast<unsigned long>(peer.id_high), static_cast<unsigned long>(peer.id_low),
                 yes_no(peer.has_access_hash));
    uint32_t random_high = 0, random_low = 0;
    // A resend passes the earlier pair, so its query carries the same random id as before; a new
    // send draws a fresh pair.
    if (random_id != nullptr) {
        random_high = random_id[0];
        random_low = random_id[1];
    } else {
        (void)tg_mtproto_draw_random_id(&random_high, &random_low);
    }
    uint8_t query[TG_MTPROTO_SEND_MESSAGE_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_messages_send_peer(&w, &peer, text, reply_to, random_high,
                                            random_low) != OK)
        return fail_plain(r, "query-build-failed");
    tg_mtproto_rpc_result result;
    // The packet bound depends on the caller: the one-shot bound for the command, the larger kept
    // bound on a kept connection.
    if (const int rc = exchange(r, &t, ctx, w, &result, packets); rc != 0)
        return rc;
    // report_sent needs the same pair to find the sent message's id in the answer.
    return report_sent(r, result, random_high, random_low, message_id_out);
}

} // namespace

// ---- entry points -----------------------------------------------------------------------

int tg_mtproto_auth_get_dialogs(const char *host, const char *port, const char *api_id_text,
                                const char *auth_file, const char *dc_text,
                                const char *limit_text, FILE *out, int json)
{
    // With no output stream there is nowhere to report, so 2 is returned without any line.
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_GET_DIALOGS, kCmdGetDialogs, json);
    // finish turns any failure into the JSON error object when json is set.
    return finish(r, get_dialogs_checked(r, host, port, api_id_text, auth_file, dc_text,
                                         limit_text));
}

int tg_mtproto_auth_get_dialogs_file(const char *host, const char *port, const char *api_file,
                                     const char *auth_file, const char *dc_text,
                                     const char *limit_text, FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_GET_DIALOGS, kCmdGetDialogs, json);
    uint32_t limit = 0;
    // The api file must be named before it is read; the limit is checked here and again by
    // get_dialogs_checked.
    if (!parse_limit(limit_text, &limit) || !given(api_file))
        return finish(r, fail_plain(r, "invalid-arguments"));
    api_id_text id{};
    // load_api_id has already recorded the reason; finish only prints it.
    if (load_api_id(r, api_file, &id) != 0)
        return finish(r, 2);
    return finish(r, get_dialogs_checked(r, host, port, id.text, auth_file, dc_text,
                                         limit_text));
}

int tg_mtproto_auth_list_peers_file(const char *host, const char *port, const char *api_file,
                                    const char *auth_file, const char *dc_text,
                                    const char *limit_text, const char *peer_cache_path,
                                    FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_LIST_PEERS, kCmdListPeers, json);
    uint32_t limit = 0;
    // The peer cache path is required because the command always saves the merged table.
    if (!parse_limit(limit_text, &limit) || !given(api_file) || !given(peer_cache_path))
        return finish(r, fail_plain(r, "invalid-arguments"));
    api_id_text id{};
    if (load_api_id(r, api_file, &id) != 0)
        return finish(r, 2);
    tg_mtproto_query_target t;
    if (parse_target(r, host, port, id.text, auth_file, dc_text, &t) != 0)
        return finish(r, 2);
    return finish(r, list_peers(r, t, limit, peer_cache_path));
}

int tg_mtproto_auth_resolve_username_file(const char *host, const char *port,
                                          const char *api_file, const char *auth_file,
                                          const char *dc_text, const char *username,
                                          const char *peer_cache_path, FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_RESOLVE, kCmdResolve, json);
    if (!given(username) || !given(api_file) || !given(peer_cache_path))
        return finish(r, fail_plain(r, "invalid-arguments"));
    api_id_text id{};
    if (load_api_id(r, api_file, &id) != 0)
        return finish(r, 2);
    tg_mtproto_query_target t;
    if (parse_target(r, host, port, id.text, auth_file, dc_text, &t) != 0)
        return finish(r, 2);
    return finish(r, resolve(r, t, username, peer_cache_path));
}

int tg_mtproto_auth_get_history_self(const char *host, const char *port,
                                     const char *api_id_text, const char *auth_file,
                                     const char *dc_text, const char *limit_text, FILE *out,
                                     int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_HISTORY_SELF, kCmdHistorySelf, json);
    return finish(r, history_self(r, host, port, api_id_text, auth_file, dc_text, limit_text));
}

int tg_mtproto_auth_get_history_self_file(const char *host, const char *port,
                                          const char *api_file, const char *auth_file,
                                          const char *dc_text, const char *limit_text,
                                          FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_HISTORY_SELF, kCmdHistorySelf, json);
    uint32_t limit = 0;
    if (!parse_limit(limit_text, &limit) || !given(api_file))
        return finish(r, fail_plain(r, "invalid-arguments"));
    api_id_text id{};
    if (load_api_id(r, api_file, &id) != 0)
        return finish(r, 2);
    return finish(r, history_self(r, host, port, id.text, auth_file, dc_text, limit_text));
}

int tg_mtproto_auth_get_history_peer_file(const char *host, const char *port,
                                          const char *api_file, const char *auth_file,
                                          const char *dc_text, const char *peer_cache_path,
                                          const char *index_text, const char *limit_text,
                                          FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_HISTORY_PEER, kCmdHistoryPeer, json);
    uint32_t limit = 0;
    if (!parse_limit(limit_text, &limit) || !given(api_file) || !given(peer_cache_path) ||
        !given(index_text))
        return finish(r, fail_plain(r, "invalid-arguments"));
    api_id_text id{};
    if (load_api_id(r, api_file, &id) != 0)
        return finish(r, 2);
    tg_mtproto_query_target t;
    if (parse_target(r, host, port, id.text, auth_file, dc_text, &t) != 0)
        return finish(r, 2);
    tg_mtproto_peer_ref peer{};
    // The row is loaded directly here, with the same failure reason that send_peer uses.
    if (tg_mtproto_load_peer_cache_peer(peer_cache_path, index_text, &peer, r.diag, r.label) !=
        TG_MTPROTO_PEER_CACHE_OK)
        return finish(r, failed(r, "peer-cache-load-failed"));
    uint8_t query[kHistoryQuerySize];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_messages_get_history_peer(&w, &peer, 0, limit) != OK)
        return finish(r, fail_plain(r, "query-build-failed"));
    one_shot_context c;
    tg_mtproto_rpc_result result;
    if (const int rc = exchange(r, &t, &c.ctx, w, &result, kOneShotPackets); rc != 0)
        return finish(r, rc);
    // Unlike history_self, the loaded peer is the chat, so incoming messages without from_id are
    // credited to it.
    return finish(r, report_history(r, result, peer));
}

int tg_mtproto_auth_send_self(const char *host, const char *port, const char *api_id_text,
                              const char *auth_file, const char *dc_text, const char *text,
                              FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_SEND_SELF, kCmdSendSelf, json);
    tg_mtproto_query_target t;
    // The text is checked first, so an empty message is refused before the target is parsed.
    if (!given(text))
        return finish(r, fail_plain(r, "invalid-arguments"));
    if (parse_target(r, host, port, api_id_text, auth_file, dc_text, &t) != 0)
        return finish(r, 2);
    // The pair is drawn here because report_sent needs it to find the new message id.
    uint32_t random_high = 0, random_low = 0;
    (void)tg_mtproto_draw_random_id(&random_high, &random_low);
    uint8_t query[TG_MTPROTO_SEND_MESSAGE_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_messages_send_self(&w, text, 0, random_high, random_low) != OK)
        return finish(r, fail_plain(r, "query-build-failed"));
    one_shot_context c;
    tg_mtproto_rpc_result result;
    if (const int rc = exchange(r, &t, &c.ctx, w, &result, kOneShotPackets); rc != 0)
        return finish(r, rc);
    return finish(r, report_sent(r, result, random_high, random_low, nullptr));
}

int tg_mtproto_auth_send_peer_file(const char *host, const char *port, const char *api_file,
                                   const char *auth_file, const char *dc_text,
                                   const char *peer_cache_path, const char *index_text,
                                   const char *text, FILE *out, int json)
{
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_SEND_PEER, kCmdSendPeer, json);
    if (!given(api_file) || !given(peer_cache_path) || !given(index_text) || !given(text))
        return finish(r, fail_plain(r, "invalid-arguments"));
    api_id_text id{};
    if (load_api_id(r, api_file, &id) != 0)
        return finish(r, 2);
    tg_mtproto_query_target t;
    if (parse_target(r, host, port, id.text, auth_file, dc_text, &t) != 0)
        return finish(r, 2);
    one_shot_context c;
    // A one-shot send has no reply target and does not hand the message id back.
    const int rc = send_peer(r, t, &c.ctx, peer_cache_path, index_text, text, 0,
                             kOneShotPackets, nullptr);
    return finish(r, rc);
}

int tg_mtproto_auth_send_peer_on_context(const tg_mtproto_query_target *target,
                                         tg_mtproto_auth_context *context,
                                         const char *peer_cache_path, const char *index_text,
                                         const char *text, uint32_t reply_to,
                                         uint32_t *message_id_out, FILE *out)
{
    if (message_id_out != nullptr)
        *message_id_out = 0;
    if (out == nullptr)
        return 2;
    // Always text mode; failures return their status directly, without finish.
    report r = make_report(out, TG_ACCOUNT_LABEL_SEND_PEER, kCmdSendPeer, 0);
    if (target == nullptr || context == nullptr || !given(peer_cache_path) ||
        !given(index_text) || !given(text))
        return fail_plain(r, "invalid-arguments");
    // The caller's context stays open; only the one-shot commands close their connection.
    return send_peer(r, *target, context, peer_cache_path, index_text, text, reply_to,
                     kKeptPackets, message_id_out);
}

int tg_mtproto_auth_send_peer_again_on_context(const tg_mtproto_query_target *target,
                                               tg_mtproto_auth_context *context,
                                               const char *peer_cache_path,
                                               const char *index_text, const char *text,
                                               const uint32_t random_id[2],
                                               uint32_t *message_id_out, FILE *out)
{
    if (message_id_out != nullptr)
        *message_id_out = 0;
    if (out == nullptr)
        return 2;
    report r = make_report(out, TG_ACCOUNT_LABEL_SEND_PEER, kCmdSendPeer, 0);
    // random_id must hold two words, high then low, which is how send_peer reads them.
    if (target == nullptr || context == nullptr || random_id == nullptr ||
        !given(peer_cache_path) || !given(index_text) || !given(text))
        return fail_plain(r, "invalid-arguments");
    // A resend carries no reply target.
    return send_peer(r, *target, context, peer_cache_path, index_text, text, 0, kKeptPackets,
                     message_id_out, random_id);
}

int tg_mtproto_auth_delete_peer_on_context(const tg_mtproto_query_target *target,
                                           tg_mtproto_auth_context *context,
                                           const char *peer_cache_path, const char *index_text,
                                           uint32_t message_id, FILE *out)
{
    if (out == nullptr)
        return 2;
    // "delete" only names the report; nothing in this path writes JSON.
    report r = make_report(out, TG_ACCOUNT_LABEL_DELETE, "delete", 0);
    if (target == nullptr || context == nullptr || message_id == 0 ||
        !given(peer_cache_path) || !given(index_text))
        return fail_plain(r, "invalid-arguments");
    // The row is read whole: deleting in a private chat or a group needs no
    // access hash, only a channel does.
    if (tg_mtproto_load_peer_cache_file(peer_cache_path, &g_kept) != TG_MTPROTO_PEER_CACHE_OK)
        return fail_plain(r, "peer-cache-open-failed");
    uint32_t index = 0;
    // Only digits are accepted, and the check before each step keeps the value bounded. For
    // example, "1234567" stops once 123456 exceeds 100000. Leading zeros are allowed.
    for (const char *p = index_text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || index > 100000)
            return fail_plain(r, "invalid-peer-cache-arguments");
        index = index * 10 + static_cast<uint32_t>(*p - '0');
    }
    // The public lookup returns null when the index names no row.
    const tg_mtproto_peer_cache_entry *e = tg_mtproto_peer_cache_public_entry(&g_kept, index);
    if (e == nullptr)
        return fail_plain(r, "peer-cache-index-not-found");
    const tg_mtproto_peer_ref peer = ref_of(*e);
    if (peer.type == TG_MTPROTO_PEER_CHANNEL && !peer.has_access_hash)
        return fail(r, "channel-without-access-hash", "channel without access_hash");
    uint8_t query[TG_MTPROTO_DELETE_MESSAGES_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (tg_mtproto_build_delete_for_peer(&w, &peer, message_id) != OK)
        return fail_plain(r, "query-build-failed");
    tg_mtproto_rpc_result result{};
    // The answer is left to the simple-query sender, which reports on `out`; no updates summary is
    // parsed here.
    return tg_mtproto_send_target_simple_query(target, context, query, w.position, &result, out,
                                               r.label);
}

// ---- JSON lines -----------------------------------------------------------------------------

namespace {

void put(tg_json_line *line, const char *text, size_t n)
{
    // Overflow is sticky: once a piece does not fit, every later piece is dropped and the line is
    // never written.
    if (line->overflow)
        return;
    // One byte is always kept for the terminator. With capacity 10 and length 8, a one-byte piece
    // fits and a two-byte piece overflows.
    if (line->length + n >= line->capacity) {
        line->overflow = 1;
        return;
    }
    std::memcpy(line->data + line->length, text, n);
    line->length += n;
    // The text stays terminated after every put.
    line->data[line->length] = '\0';
}

void put(tg_json_line *line, const char *text) { put(line, text, std::strlen(text)); }

void name(tg_json_line *line, const char *field)
{
    // Every named field is preceded by a comma. begin writes the command value without a name, so
    // "type", the first named field, follows it correctly.
    put(line, ",\"");
    put(line, field);
    put(line, "\":");
    ++line->fields;
}

} // namespace

void tg_json_line_begin(tg_json_line *line, char *buffer, size_t capacity, const char *command,
                        const char *type)
{
    *line = tg_json_line{buffer, capacity, 0, 0, 0};
    // A null buffer or zero capacity overflows at once, so every later call does nothing and end
    // returns 2.
    line->overflow = capacity == 0 || buffer == nullptr ? 1 : 0;
    if (line->overflow)
        return;
    buffer[0] = '\0';
    put(line, "{\"command\":");
    // The command value follows the opening key directly, with no field name.
    tg_json_line_string(line, nullptr, command);
    tg_json_line_string(line, "type", type);
}

void tg_json_line_u32(tg_json_line *line, const char *field, uint32_t value)
{
    char text[16];
    // At most ten digits, which fit the 16-byte buffer.
    std::snprintf(text, sizeof text, "%lu", static_cast<unsigned long>(value));
    name(line, field);
    put(line, text);
}

void tg_json_line_i32(tg_json_line *line, const char *field, int32_t value)
{
    char text[16];
    // At most eleven characters with the sign, inside 16 bytes.
    std::snprintf(text, sizeof text, "%ld", static_cast<long>(value));
    name(line, field);
    put(line, text);
}

void tg_json_line_u64(tg_json_line *line, const char *field, uint32_t high, uint32_t low)
{
    char text[24];
    // The halves join into one decimal value, e.g. high 1 and low 0 give 4294967296.
    const unsigned long long v = static_cast<unsigned long long>(high) << 32 | low;
    std::snprintf(text, sizeof text, "%llu", v);
    name(line, field);
    put(line, text);
}

void tg_json_line_bool(tg_json_line *line, const char *field, int value)
{
    name(line, field);
    put(line, value ? "true" : "false");
}

void tg_json_line_null(tg_json_line *line, const char *field)
{
    name(line, field);
    put(line, "null");
}

void tg_json_line_hex32(tg_json_line *line, const char *field, uint32_t value)
{
    char text[16];
    // The hex form is a quoted JSON string, e.g. "0x0000abcd".
    std::snprintf(text, sizeof text, "\"0x%08lx\"", static_cast<unsigned long>(value));
    name(line, field);
    put(line, text);
}

void tg_json_line_string(tg_json_line *line, const char *field, const char *text)
{
    if (field != nullptr)
        name(line, field);
    // A null text writes JSON null. A null field name writes the value alone, which is how begin
    // writes the command.
    if (text == nullptr) {
        put(line, "null");
        return;
    }
    if (line->overflow)
        return;
    put(line, "\"");
    if (line->overflow)
        return;
    // The escaper writes straight into the line's free room; a return equal to that room means the
    // text did not fit.
    const size_t room = line->capacity - line->length;
    const size_t n = tg_json_escape(text, std::strlen(text), line->data + line->length, room);
    // The escaper returns exactly `room` when the text does not fit; any smaller count fit
    // together with its terminator.
    if (n >= room) {
        line->overflow = 1;
        return;
    }
    line->length += n;
    put(line, "\"");
}

void tg_json_line_date(tg_json_line *line, const char *field, uint32_t unix_seconds)
{
    char text[24];
    // The 20-character timestamp sits between quotes: 1 + 20 + 1 bytes plus the terminator fit the
    // 24-byte buffer.
    text[0] = '"';
    tg_format_iso8601_utc(unix_seconds, text + 1);
    std::strcat(text, "\"");
    name(line, field);
    put(line, text);
}

int tg_json_line_end(tg_json_line *line, FILE *out)
{
    // The closing brace and line feed also go through put, so a line that overflows even at this
    // step is not written.
    put(line, "}\n");
    if (line->overflow || out == nullptr)
        return 2;
    // 0 only when every byte reached the stream.
    return std::fwrite(line->data, 1, line->length, out) == line->length ? 0 : 2;
}

size_t tg_json_escape(const char *text, size_t length, char *out, size_t capacity)
{
    // Returning `capacity` is the no-fit answer, used here as well when there is no room at all.
    if (out == nullptr || capacity == 0)
        return capacity;
    size_t n = 0;
    out[0] = '\0';
    const auto *bytes = reinterpret_cast<const uint8_t *>(text);
    size_t i = 0;
    while (text != nullptr && i < length) {
        char piece[16];
        size_t piece_length = 0;
        size_t step = 1;
        uint32_t cp = 0;
        const size_t seq = tg_text_utf8_sequence(bytes + i, length - i, &cp);
        if (seq == 0) {
            std::memcpy(piece, "\\ufffd", 6);
            piece_length = 6;
        } else {
            step = seq;
            const char *short_escape = cp == '"'    ? "\\\""
                                       : cp == '\\' ? "\\\\"
                                       : cp == '\n' ? "\\n"
                                       : cp == '\r' ? "\\r"
                                       : cp == '\t' ? "\\t"
                                       : cp == '\b' ? "\\b"
                                       : cp == '\f' ? "\\f"
                                                    : nullptr;
            if (short_escape != nullptr) {
                piece_length = std::strlen(short_escape);
                std::memcpy(piece, short_escape, piece_length);
            } else if (tg_text_is_control(cp) || cp == 0x2028 || cp == 0x2029) {
                std::snprintf(piece, sizeof piece, "\\u%04lx", static_cast<unsigned long>(cp));
                piece_length = 6;
            } else {
                // Anything else is copied as its original bytes.
                std::memcpy(piece, bytes + i, seq);
                piece_length = seq;
            }
        }
        // A piece must fit with the terminator. When it does not, the text so far is terminated
        // and capacity is returned: with capacity 4, the input a, b, quote stops before the
        // two-byte escaped quote.
        if (n + piece_length >= capacity) {
            out[n] = '\0';
            return capacity;
        }
        std::memcpy(out + n, piece, piece_length);
        n += piece_length;
        i += step;
    }
    // Example: the three bytes a, quote, b become a, backslash, quote, b, so n is 4.
    out[n] = '\0';
    return n;
}

void tg_format_iso8601_utc(uint32_t unix_seconds, char out[21])
{
    // Days to a civil date in the proleptic Gregorian calendar, counted in
    // 400-year eras that start on 1 March.
    const uint32_t days = unix_seconds / 86400;
    const uint32_t rest = unix_seconds % 86400;
    // Traced for 0 seconds: days 0, z 719468, era 4, doe 135080, yoe 369, doy 306, mp 10, day 1,
    // month 1, and year 369 + 1600 + 1 = 1970, giving 1970-01-01T00:00:00Z.
    const uint32_t z = days + 719468;
    const uint32_t era = z / 146097;
    const uint32_t doe = z - era * 146097;
    const uint32_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const uint32_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const uint32_t mp = (5 * doy + 2) / 153;
    const uint32_t day = doy - (153 * mp + 2) / 5 + 1;
    // mp counts months from March, so mp 10 and 11 are January and February, which belong to the
    // following year.
    const uint32_t month = mp < 10 ? mp + 3 : mp - 9;
    const uint32_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
    char text[48];
    // The time comes from the seconds within the day, e.g. 3723 gives 01:02:03.
    std::snprintf(text, sizeof text, "%04lu-%02lu-%02luT%02lu:%02lu:%02luZ",
                  static_cast<unsigned long>(year), static_cast<unsigned long>(month),
                  static_cast<unsigned long>(day), static_cast<unsigned long>(rest / 3600),
                  static_cast<unsigned long>(rest / 60 % 60),
                  static_cast<unsigned long>(rest % 60));
    tg_text_copy(out, 21, text); // a year of four digits: uint32 seconds end in 2106
}
