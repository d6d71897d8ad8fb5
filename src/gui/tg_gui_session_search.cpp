// Search in the window session: contacts.search by name, its results and
// opening one, and the @mention candidates of the open chat.
#include "tg_gui_session.h"
#include "tg_gui_session_internal.h"

#include "tg_bytes.h"
#include "tg_deadline.h"
#include "tg_file.h"
#include "tg_gui_notify.h"
#include "tg_gui_picture.h"
#include "tg_mtproto_builders.h"
#include "tg_mtproto_avatar_store.h"
#include "tg_mtproto_dc_endpoint.h"
#include "tg_mtproto_display.h"
#include "tg_mtproto_login.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_message_photos.h"
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_platform.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstring>

using namespace tg_gui_session_internal;

// ---- search ------------------------------------------------------------------------------

int tg_gui_session_search_run(const char *query, FILE *out)
{
    // Both the openable list and the cached results are emptied before any check, so a rejected or
    // failed search leaves zero results instead of the previous query's, and
    // tg_gui_session_search_count then answers 0.
    tg_gui_search_openable_n = 0;
    tg_mtproto_peer_cache_clear(&tg_gui_search_results);
    if (!S.open || query == nullptr)
        return -1;
    char q_text[TG_GUI_SEARCH_SIZE];
    // The query is cut to at most sizeof q_text - 1 bytes, keeping room for the terminator written
    // below.
    const size_t n = tg_gui_text_cut(query, std::strlen(query), sizeof q_text - 1);
    // CR, LF and TAB become spaces so the query stays one line before it is trimmed.
    for (size_t i = 0; i < n; ++i)
        q_text[i] = (query[i] == '\r' || query[i] == '\n' || query[i] == '\t') ? ' ' : query[i];
    q_text[n] = '\0';
    tg_mtproto_trim_line(q_text);
    // Leading spaces are skipped, so a query of only whitespace returns -1 without any request.
    const char *start = q_text;
    while (*start == ' ')
        ++start;
    if (*start == '\0')
        return -1;
    // utf8_for_query fills g_utf8, which the contacts.search builder below reads; it fails when
    // the text is longer than TG_GUI_SEND_UTF8_MAX.
    if (!utf8_for_query(start))
        return -1;
    quiet q = quiet_open(out);
    timeout_scope scope(12);
    // The whole query is built in this 256-byte buffer; if the builder does not return OK, nothing
    // is sent and the result stays -1.
    uint8_t buffer[256];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    int result_count = -1;
    tg_mtproto_rpc_result result;
    // Build, exchange and parse are chained, so a failure at any step leaves result_count at -1.
    if (tg_mtproto_build_contacts_search(&w, g_utf8, TG_GUI_SEARCH_LIMIT) == OK &&
        exchange(w, &result, q.stream, kLabelSearch, kSearchPackets) == 0 &&
        tg_mtproto_parse_contacts_search_peer_cache(result.constructor, result.body,
                                                    result.body_length,
                                                    &tg_gui_search_results) == OK) {
        // Only openable entries are indexed: the own account is skipped, basic chats always count,
        // and users and channels count only with an access hash. The list stores positions in the
        // results, keeping their order. For example, results [self, user with hash, channel
        // without hash, chat] give indices [1, 3] and a count of 2.
        for (uint32_t i = 0; i < tg_gui_search_results.count &&
                            tg_gui_search_openable_n < TG_MTPROTO_PEER_CACHE_CAPACITY;
             ++i) {
            const tg_mtproto_peer_cache_entry &e = tg_gui_search_results.entries[i];
            if (e.self)
                continue;
            if (e.type == TG_MTPROTO_PEER_CHAT ||
                ((e.type == TG_MTPROTO_PEER_USER || e.type == TG_MTPROTO_PEER_CHANNEL) &&
                 e.has_access_hash))
                tg_gui_search_openable_idx[tg_gui_search_openable_n++] = i;
        }
        // The count of openable results is returned, not the raw result count, so 0 means the
        // search worked but nothing can be opened.
        result_count = static_cast<int>(tg_gui_search_openable_n);
    }
    quiet_close(q);
    return result_count;
}

int tg_gui_session_search_count() { return static_cast<int>(tg_gui_search_openable_n); }

const char *tg_gui_session_search_name(int n)
{
    // An out-of-range n gives an empty string, never null.
    if (n < 0 || static_cast<uint32_t>(n) >= tg_gui_search_openable_n)
        return "";
    // The modulo keeps the stored position inside the entries array.
    const tg_mtproto_peer_cache_entry &e =
        tg_gui_search_results.entries[tg_gui_search_openable_idx[n] % TG_MTPROTO_PEER_CACHE_CAPACITY];
    // The title is preferred; the username is used only when the title is empty.
    return e.title[0] != '\0' ? e.title : e.username;
}

// Returns 1 on any failure and 0 once the entry was added to the peer cache.
int tg_gui_session_search_open_result(int n, FILE *out)
{
    if (!S.open || S.model == nullptr || n < 0 ||
        static_cast<uint32_t>(n) >= tg_gui_search_openable_n)
        return 1;
    const tg_mtproto_peer_cache_entry &e =
        tg_gui_search_results.entries[tg_gui_search_openable_idx[n] % TG_MTPROTO_PEER_CACHE_CAPACITY];
    char text[TG_MTPROTO_PEER_INDEX_TEXT_SIZE] = "";
    quiet q = quiet_open(out);
    tg_mtproto_peer_cache_status st;
    {
        timeout_scope scope(12);
        st = tg_mtproto_peer_cache_add_selected(S.peer_cache_file, &e, text, sizeof text, nullptr,
                                                0, q.stream);
    }
    quiet_close(q);
    // The decimal index written into text is parsed, stopping at the first non-digit or once the
    // index reaches 100000. For example, "12" gives 12. Empty or non-numeric text gives 0, which
    // counts as a failure.
    uint32_t index = 0;
    for (const char *p = text; *p >= '0' && *p <= '9' && index < 100000; ++p)
        index = index * 10 + static_cast<uint32_t>(*p - '0');
    if (st != TG_MTPROTO_PEER_CACHE_OK || index == 0)
        return 1;
    // The open key takes the index text, and the chat list is reloaded so the new entry is in the
    // model before a row is selected.
    copy_text(S.open_key, sizeof S.open_key, text);
    tg_gui_session_refresh_chats();
    // The row with the matching public index is selected and scrolled to; if no row matches, the
    // selection stays as it was.
    for (int32_t r = 0; r < S.model->chat_count; ++r) {
        if (S.model->chats[r].public_index == index) {
            S.model->selected = r;
            S.model->scroll_to_selection = 1;
            copy_text(S.model->title, sizeof S.model->title, S.model->chats[r].title);
            break;
        }
    }
    (void)tg_gui_session_open_chat(index, out);
    return 0;
}

// Returns 2 for a closed session, 1 when the search fails or finds nothing openable, otherwise the
// result of opening the first result.
int tg_gui_session_search_open(const char *query, FILE *out)
{
    if (!S.open)
        return 2;
    if (tg_gui_session_search_run(query, out) < 1)
        return 1;
    return tg_gui_session_search_open_result(0, out);
}

// Candidates are given only for an open group chat; the return value is the number of usernames
// written.
int tg_gui_session_mention_candidates(const char *prefix, char *out, size_t slot_size,
                                      int max_slots, FILE *)
{
    if (out == nullptr || slot_size < 2 || max_slots < 1 || !S.open || !chat_open() ||
        !S.open_group)
        return 0;
    // When the open chat differs from the one the participants belong to, the cache is marked as
    // that chat's and emptied. This function never fills it itself.
    if (!S.participants_loaded || S.participants_id_high != S.open_id_high ||
        S.participants_id_low != S.open_id_low) {
        S.participants_loaded = 1;
        S.participants_id_high = S.open_id_high;
        S.participants_id_low = S.open_id_low;
        tg_mtproto_peer_cache_clear(&S.participants);
    }
    // The prefix match is case-insensitive for ASCII A-Z only. It stops safely at the end of text,
    // because a '\0' never equals a non-zero prefix byte. For example, "Al" matches "alice".
    auto starts_with = [](const char *text, const char *p) {
        for (; *p != '\0'; ++p, ++text) {
            char a = *text, b = *p;
            if (a >= 'A' && a <= 'Z')
                a = static_cast<char>(a - 'A' + 'a');
            if (b >= 'A' && b <= 'Z')
                b = static_cast<char>(b - 'A' + 'a');
            if (a != b)
                return false;
        }
        return true;
    };
    int written = 0;
    for (uint32_t i = 0; i < S.participants.count && written < max_slots; ++i) {
        const tg_mtproto_peer_cache_entry &e = S.participants.entries[i];
        // Entries without a username are skipped because a mention needs one.
        if (e.self || e.username[0] == '\0')
            continue;
        // A null or empty prefix matches every participant; otherwise either the username or the
        // title must start with it.
        if (prefix != nullptr && *prefix != '\0' && !starts_with(e.username, prefix) &&
            !starts_with(e.title, prefix))
            continue;
        // Slot k starts at out + k * slot_size, and copy_text cuts the name to the slot.
        copy_text(out + static_cast<size_t>(written) * slot_size, slot_size, e.username);
        ++written;
    }
    return written;
}
