// The peer cache's own row fetched over a connection (users.getSelf) and
// the own label read back, fetched once when the file has none.
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_peer_cache_parts.h"

#include "tg_mtproto_login_api.h"
#include "tg_mtproto_query.h"
#include "tg_report.h"
#include "tg_text.h"

#include <cstring>

namespace {

using status = tg_mtproto_peer_cache_status;
constexpr status OK = TG_MTPROTO_PEER_CACHE_OK;
constexpr status FAILED = TG_MTPROTO_PEER_CACHE_FAILED;

constexpr const char *kSelfLabel = "mtproto users.getSelf";

} // namespace

// ---- the own row over a connection ---------------------------------------------------

tg_mtproto_peer_cache_status tg_mtproto_auth_refresh_self_cache_on_context(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const char *path, FILE *out,
    const char *label)
{
    // A null label falls back to kSelfLabel, so every report below carries a label.
    if (label == nullptr)
        label = kSelfLabel;
    // The users.getSelf request fits in 32 bytes. A build that overflows the writer fails the same
    // way as an empty path: both are reported as query-build-failed.
    uint8_t query[32];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, query, sizeof query);
    if (path == nullptr || path[0] == '\0' ||
        tg_mtproto_build_users_get_self(&w) != TG_MTPROTO_TL_OK) {
        tg_report(out, label, "query-build-failed");
        return FAILED;
    }
    tg_mtproto_rpc_result result{};
    if (tg_mtproto_send_simple_query_on_context(host, port, api_id_text, auth_file, dc_text,
                                                context, query, w.position, &result, out,
                                                label) != 0)
        return FAILED; // the exchange printed why (an rpc_error included)
    // The shared scratch table is not touched until the reply has parsed. Once it is, the table's
    // previous contents are replaced by the rows the file yields below.
    tg_mtproto_peer_cache &table = *tg_peer_cache_scratch();
    tg_mtproto_first_user user{};
    if (tg_mtproto_parse_first_user(result.constructor, result.body, result.body_length,
                                    &user) != TG_MTPROTO_TL_OK) {
        tg_reportf(out, label, "user-parse-failed constructor 0x%08lx",
                   static_cast<unsigned long>(result.constructor));
        return FAILED;
    }
    if (tg_mtproto_load_peer_cache_file(path, &table) != OK)
        tg_mtproto_peer_cache_clear(&table); // a missing file is an empty cache
    // The own row is matched by user id first. Only when no row has that id is a self row with a
    // zero id adopted, and only when that also fails is a new row added.
    tg_mtproto_peer_cache_entry *e =
        tg_peer_cache_find(&table, TG_MTPROTO_PEER_USER, user.id_hi, user.id_lo);
    if (e == nullptr) {
        // A self row read back from the file carries no id: take it over.
        for (uint32_t i = 0; i < table.count; ++i) {
            tg_mtproto_peer_cache_entry &c = table.entries[i];
            if (c.self && c.id_high == 0 && c.id_low == 0) {
                c.id_high = user.id_hi;
                c.id_low = user.id_lo;
                e = &c;
                break;
            }
        }
    }
    if (e == nullptr)
        e = tg_peer_cache_add(&table, TG_MTPROTO_PEER_USER, user.id_hi, user.id_lo);
    if (e == nullptr)
        return FAILED; // full: truncated is set
    // Every field of the own row is overwritten from the reply, so a stale hash, flag or name read
    // from the file does not survive.
    e->access_hash_high = user.access_hash_hi;
    e->access_hash_low = user.access_hash_lo;
    e->has_access_hash = 1;
    e->self = 1;
    e->bot = user.bot ? 1 : 0;
    tg_mtproto_peer_cache_copy_text(e->username, sizeof e->username, user.username);
    // The title is built from the freshly copied username, so a user with no first or last name
    // gets the username as title.
    tg_peer_cache_user_title(user.first_name, user.last_name, e->username, e->title, sizeof e->title);
    tg_mtproto_peer_cache_recount(&table);
    // With neither a title nor a username there is nothing to label the own row by. The file is
    // left as it was, and OK is returned without saving.
    if (e->title[0] == '\0' && e->username[0] == '\0')
        return OK;
    return tg_mtproto_save_peer_cache_file(path, &table, out, label);
}

tg_mtproto_peer_cache_status tg_mtproto_chat_load_own_label(
    const char *host, const char *port, const char *api_id_text, const char *auth_file,
    const char *dc_text, tg_mtproto_auth_context *context, const char *path, char *label,
    size_t capacity, FILE *out)
{
    // Always returns OK: a null label or zero capacity does nothing, and every failure below ends
    // in the fallback label.
    if (label == nullptr || capacity == 0)
        return OK;
    // The file is tried first, so the connection is used only when no own label can be loaded from
    // it.
    if (tg_mtproto_load_self_cache_label(path, label, capacity) == OK)
        return OK;
    // After a refresh the label is read back from the file rather than taken from the reply, so it
    // comes out the same way as in the cached case.
    if (tg_mtproto_auth_refresh_self_cache_on_context(host, port, api_id_text, auth_file,
                                                      dc_text, context, path, out,
                                                      kSelfLabel) == OK &&
        tg_mtproto_load_self_cache_label(path, label, capacity) == OK)
        return OK;
    // Fallback when both the file and the refresh fail.
    tg_text_copy(label, capacity, "me");
    return OK;
}

