// The peer cache's table: entries found, added, applied from the server's
// objects, merged and numbered, and the texts shown for them.
#include "tg_mtproto_peer_cache.h"
#include "tg_mtproto_peer_cache_parts.h"

#include "tg_mtproto_avatar_store.h"

#include <cstring>

namespace {

// Only ASCII A to Z are lowered; every other byte, including those above 127, compares as it is.
char fold(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// 1 when `text` starts with `prefix`, ASCII case ignored.
int starts_with_ci(const char *text, const char *prefix)
{
    // The loop walks the prefix, so an empty prefix always matches, and a text shorter than the
    // prefix stops at its own NUL without reading past it. For example, "T.ME/x" matches "t.me/"
    // after five folded bytes.
    for (size_t i = 0; prefix[i] != '\0'; ++i) {
        if (text[i] == '\0' || fold(text[i]) != fold(prefix[i]))
            return 0;
    }
    return 1;
}

void recount(tg_mtproto_peer_cache *cache)
{
    // Count is clamped to the capacity before the loop so the scan never indexes past entries.
    // Both tallies are rebuilt from zero, self rows count as users, and a row of any other type
    // counts in neither.
    if (cache->count > TG_MTPROTO_PEER_CACHE_CAPACITY)
        cache->count = TG_MTPROTO_PEER_CACHE_CAPACITY;
    cache->users = 0;
    cache->chats = 0;
    for (uint32_t i = 0; i < cache->count; ++i) {
        const uint32_t type = cache->entries[i].type;
        if (type == TG_MTPROTO_PEER_USER)
            ++cache->users;
        else if (type == TG_MTPROTO_PEER_CHAT || type == TG_MTPROTO_PEER_CHANNEL)
            ++cache->chats;
    }
}

// Sets the fields of an applied object on an entry.
void set_hash(tg_mtproto_peer_cache_entry *e, uint32_t high, uint32_t low, uint32_t has)
{
    // When `has` is clear, a hash already known for the entry stays, so a later object that lacks
    // one does not make the peer unaddressable.
    if (!has)
        return; // an object without one leaves a known access hash
    e->access_hash_high = high;
    e->access_hash_low = low;
    e->has_access_hash = 1;
}

// The entry an object applies to by the listed rule, or null.
tg_mtproto_peer_cache_entry *applicable(tg_mtproto_peer_cache *cache, uint32_t type,
                                        uint32_t id_high, uint32_t id_low)
{
    // An existing row is updated only when it is listed or the table accepts new peers. A missing
    // row is added only under accept_new and is then marked listed. With accept_new at 0, objects
    // only refresh rows that are already listed.
    tg_mtproto_peer_cache_entry *e = tg_peer_cache_find(cache, type, id_high, id_low);
    if (e != nullptr)
        return (e->listed || cache->accept_new) ? e : nullptr;
    if (!cache->accept_new)
        return nullptr;
    // Add yields null on a full table after setting truncated, and that null is passed on to the
    // caller.
    e = tg_peer_cache_add(cache, type, id_high, id_low);
    if (e != nullptr)
        e->listed = 1;
    return e;
}

} // namespace

size_t tg_peer_cache_bounded_length(const char *text, size_t limit)
{
    size_t n = 0;
    // The scan stops at `limit` even without a NUL, so a field with no terminator is never read
    // beyond `limit` bytes.
    while (n < limit && text[n] != '\0')
        ++n;
    return n;
}

int tg_peer_cache_equals_ci(const char *a, const char *b)
{
    size_t i = 0;
    for (; a[i] != '\0' && b[i] != '\0'; ++i) {
        if (fold(a[i]) != fold(b[i]))
            return 0;
    }
    // The texts are equal only when both end at the same position: "Ab" against "abc" stops at the
    // NUL of "Ab" and gives 0.
    return a[i] == '\0' && b[i] == '\0';
}

// The label of a row's texts: title, else username.
void tg_peer_cache_label_of(const char *title, const char *username, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    // An empty title falls back to the username, and both empty give an empty label. Both texts
    // must be non-null here.
    tg_mtproto_peer_cache_copy_text(out, capacity, title[0] != '\0' ? title : username);
}

// Title of a user: first and last name, whichever exist, else the username.
void tg_peer_cache_user_title(const char *first, const char *last, const char *username,
                              char *out, size_t capacity)
{
    // Each name is bounded to 95 bytes, so 95 + 1 + 95 + NUL = 192 bytes fit. "Ann" with an empty
    // last name gives "Ann"; two empty names fall back to the username.
    char joined[2 * 96 + 2];
    const size_t nf = tg_peer_cache_bounded_length(first, 95);
    const size_t nl = tg_peer_cache_bounded_length(last, 95);
    size_t n = 0;
    std::memcpy(joined, first, nf);
    n = nf;
    if (nf > 0 && nl > 0)
        joined[n++] = ' ';
    std::memcpy(joined + n, last, nl);
    n += nl;
    joined[n] = '\0';
    tg_mtproto_peer_cache_copy_text(out, capacity, n > 0 ? joined : username);
}

const char *tg_mtproto_peer_cache_status_name(unsigned s)
{
    switch (s) {
    case TG_MTPROTO_PEER_CACHE_OK:
        return "ok";
    case TG_MTPROTO_PEER_CACHE_FAILED:
        return "failed";
    default:
        return "unknown";
    }
}

// ---- texts ---------------------------------------------------------------------

void tg_mtproto_peer_cache_copy_text(char *to, size_t capacity, const char *from)
{
    if (to == nullptr || capacity == 0)
        return;
    size_t n = 0;
    if (from != nullptr) {
        // The `n + 1 < capacity` test keeps a byte for the terminator, so capacity 1 writes only
        // the NUL. Replacing CR, LF and TAB keeps stored texts on one line of the file.
        for (; n + 1 < capacity && from[n] != '\0'; ++n) {
            const char ch = from[n];
            to[n] = (ch == '\r' || ch == '\n' || ch == '\t') ? ' ' : ch;
        }
    }
    to[n] = '\0';
}

void tg_mtproto_peer_cache_entry_label(const tg_mtproto_peer_cache_entry *entry, char *out,
                                       size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    if (entry == nullptr) {
        out[0] = '\0';
        return;
    }
    // The fields may come from anywhere: never read past them.
    char title[TG_MTPROTO_PEER_TITLE_SIZE];
    char username[TG_MTPROTO_PEER_USERNAME_SIZE];
    // Entry fields may lack a terminator. Copying at most size - 1 bytes into local buffers hands
    // label_of two terminated texts.
    const size_t nt = tg_peer_cache_bounded_length(entry->title, sizeof title - 1);
    const size_t nu = tg_peer_cache_bounded_length(entry->username, sizeof username - 1);
    std::memcpy(title, entry->title, nt);
    title[nt] = '\0';
    std::memcpy(username, entry->username, nu);
    username[nu] = '\0';
    tg_peer_cache_label_of(title, username, out, capacity);
}

void tg_mtproto_normalize_username(const char *text, char *out, size_t capacity)
{
    if (out == nullptr || capacity == 0)
        return;
    out[0] = '\0';
    if (text == nullptr)
        return;
    // Spaces, tabs and "@" are skipped in any mix, so " @@name" becomes "name".
    while (*text == ' ' || *text == '\t' || *text == '@')
        ++text;
    char prefix[32];
    const char *forms[] = {"https://", "http://", ""};
    for (const char *form : forms) {
        std::snprintf(prefix, sizeof prefix, "%s%s/", form, TG_MTPROTO_PUBLIC_LINK_HOST);
        if (starts_with_ci(text, prefix)) {
            text += std::strlen(prefix);
            break;
        }
    }
    size_t n = 0;
    while (n < 127 && n + 1 < capacity) {
        const char ch = text[n];
        if (ch == '\0' || ch == '/' || ch == '?' || ch == ' ' || ch == '\t' || ch == '\r' ||
            ch == '\n')
            break;
        out[n] = ch;
        ++n;
    }
    out[n] = '\0';
}

int tg_mtproto_ascii_contains_ci(const char *haystack, const char *needle)
{
    // An empty needle gives 0 instead of matching every haystack.
    if (haystack == nullptr || needle == nullptr || haystack[0] == '\0' || needle[0] == '\0')
        return 0;
    // Every haystack position is tried as a start; each try stops at the first mismatch or NUL.
    for (const char *h = haystack; *h != '\0'; ++h) {
        if (starts_with_ci(h, needle))
            return 1;
    }
    return 0;
}

// ---- in-memory operations ----------------------------------------------------------

void tg_mtproto_peer_cache_clear(tg_mtproto_peer_cache *cache)
{
    // Every field is zeroed, accept_new included, so a cleared table adds no peers from objects
    // until a caller sets it.
    if (cache != nullptr)
        std::memset(cache, 0, sizeof *cache);
}

tg_mtproto_peer_cache_entry *tg_peer_cache_find(tg_mtproto_peer_cache *cache, uint32_t type,
                                               uint32_t id_high, uint32_t id_low)
{
    if (cache == nullptr)
        return nullptr;
    // A count above the capacity is clamped here, so the scan stays inside entries.
    const uint32_t n = cache->count < TG_MTPROTO_PEER_CACHE_CAPACITY
                           ? cache->count
                           : TG_MTPROTO_PEER_CACHE_CAPACITY;
    for (uint32_t i = 0; i < n; ++i) {
        tg_mtproto_peer_cache_entry &e = cache->entries[i];
        if (e.type == type && e.id_high == id_high && e.id_low == id_low)
            return &e;
    }
    return nullptr;
}

tg_mtproto_peer_cache_entry *tg_peer_cache_add(tg_mtproto_peer_cache *cache, uint32_t type,
                                              uint32_t id_high, uint32_t id_low)
{
    if (cache == nullptr)
        return nullptr;
    // Identity is the type together with the id, so the same id under two types gives two rows.
    // Returning the found row keeps add from making duplicates.
    tg_mtproto_peer_cache_entry *e = tg_peer_cache_find(cache, type, id_high, id_low);
    if (e != nullptr)
        return e;
    if (cache->count >= TG_MTPROTO_PEER_CACHE_CAPACITY) {
        cache->truncated = 1;
        return nullptr;
    }
    // The new row is zeroed, so listed, self, the hash, the texts and the photo start empty;
    // callers set what they need.
    e = &cache->entries[cache->count++];
    std::memset(e, 0, sizeof *e);
    e->type = type;
    e->id_high = id_high;
    e->id_low = id_low;
    return e;
}

int tg_peer_cache_apply_chat(tg_mtproto_peer_cache *cache, uint32_t type, uint32_t id_high,
                             uint32_t id_low, uint32_t access_hash_high,
                             uint32_t access_hash_low, uint32_t has_access_hash,
                             const char *title, const char *username)
{
    if (cache == nullptr)
        return 0;
    tg_mtproto_peer_cache_entry *e = applicable(cache, type, id_high, id_low);
    if (e == nullptr)
        return 0;
    set_hash(e, access_hash_high, access_hash_low, has_access_hash);
    // Title and username are overwritten even when the object's texts are empty or null. Only the
    // access hash survives a missing value.
    tg_mtproto_peer_cache_copy_text(e->title, sizeof e->title, title);
    tg_mtproto_peer_cache_copy_text(e->username, sizeof e->username, username);
    return 1;
}

int tg_peer_cache_apply_user(tg_mtproto_peer_cache *cache, const tg_mtproto_peer_user *user)
{
    if (cache == nullptr || user == nullptr)
        return 0;
    tg_mtproto_peer_cache_entry *e =
        applicable(cache, TG_MTPROTO_PEER_USER, user->id_high, user->id_low);
    if (e == nullptr)
        return 0;
    set_hash(e, user->access_hash_high, user->access_hash_low, user->has_access_hash);
    e->self = user->self ? 1 : 0;
    e->bot = user->bot ? 1 : 0;
    // The username is bounded to 95 bytes locally, so the title builder and the copy both receive
    // a terminated text.
    char username[96];
    const size_t nu = tg_peer_cache_bounded_length(user->username, sizeof username - 1);
    std::memcpy(username, user->username, nu);
    username[nu] = '\0';
    tg_peer_cache_user_title(user->first_name, user->last_name, username, e->title, sizeof e->title);
    tg_mtproto_peer_cache_copy_text(e->username, sizeof e->username, username);
    // Photo fields are taken when has_photo is set or either id half is non-zero. Otherwise the
    // entry keeps its earlier photo and thumbnail.
    if (user->has_photo || user->photo_id_high != 0 || user->photo_id_low != 0) {
        e->photo_id_high = user->photo_id_high;
        e->photo_id_low = user->photo_id_low;
        e->photo_dc = user->photo_dc;
        if (user->thumb_length >= 1 && user->thumb_length <= TG_MTPROTO_PEER_THUMB_SIZE) {
            // Zeroing first clears the tail of a longer earlier thumbnail. The avatar store is
            // only fed when a thumbnail of 1 to 128 bytes is copied.
            std::memset(e->thumb, 0, sizeof e->thumb);
            std::memcpy(e->thumb, user->thumb, user->thumb_length);
            e->thumb_length = user->thumb_length;
            tg_avatar_store_put(user->id_high, user->id_low, user->thumb, user->thumb_length,
                                user->photo_id_high, user->photo_id_low, user->photo_dc);
        }
    }
    return 1;
}

void tg_mtproto_peer_cache_recount(tg_mtproto_peer_cache *cache)
{
    if (cache != nullptr)
        recount(cache);
}

namespace {

// The first row flagged self, or null.
tg_mtproto_peer_cache_entry *own_row(tg_mtproto_peer_cache *cache)
{
    // This stops at the first self row, while tg_mtproto_peer_cache_self_entry returns the last
    // one.
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i)
        if (cache->entries[i].self)
            return &cache->entries[i];
    return nullptr;
}

// A zeroed row put first, the others moved down; null when the table is full.
tg_mtproto_peer_cache_entry *insert_first(tg_mtproto_peer_cache *cache)
{
    if (cache->count >= TG_MTPROTO_PEER_CACHE_CAPACITY) {
        cache->truncated = 1;
        return nullptr;
    }
    // memmove is used because the ranges overlap. The count rows fit one place down since count is
    // below the capacity here. Callers flag this row self, so the public indexes of the other rows
    // stay the same.
    std::memmove(&cache->entries[1], &cache->entries[0], cache->count * sizeof cache->entries[0]);
    ++cache->count;
    std::memset(&cache->entries[0], 0, sizeof cache->entries[0]);
    return &cache->entries[0];
}

} // namespace

tg_mtproto_peer_cache_entry *tg_peer_cache_own_row(tg_mtproto_peer_cache *cache, uint32_t id_high,
                                                   uint32_t id_low)
{
    if (cache == nullptr)
        return nullptr;
    // Lookup runs by id first, then any self row (a loaded one has no id), then a new first row.
    // Stamping the id afterwards lets later lookups find the row by id directly.
    tg_mtproto_peer_cache_entry *e =
        tg_peer_cache_find(cache, TG_MTPROTO_PEER_USER, id_high, id_low);
    if (e == nullptr)
        e = own_row(cache);
    if (e == nullptr)
        e = insert_first(cache);
    if (e == nullptr)
        return nullptr;
    e->type = TG_MTPROTO_PEER_USER;
    e->id_high = id_high;
    e->id_low = id_low;
    e->self = 1;
    e->listed = 1;
    return e;
}

void tg_mtproto_merge_peer_cache(tg_mtproto_peer_cache *destination,
                                 const tg_mtproto_peer_cache *source)
{
    // Merging a table into itself is refused outright.
    if (destination == nullptr || source == nullptr || destination == source)
        return;
    if (source->total_dialogs > destination->total_dialogs)
        destination->total_dialogs = source->total_dialogs;
    const uint32_t n = source->count < TG_MTPROTO_PEER_CACHE_CAPACITY
                           ? source->count
                           : TG_MTPROTO_PEER_CACHE_CAPACITY;
    for (uint32_t i = 0; i < n; ++i) {
        const tg_mtproto_peer_cache_entry &s = source->entries[i];
        tg_mtproto_peer_cache_entry *d =
            tg_peer_cache_find(destination, s.type, s.id_high, s.id_low);
        // This branch applies only when no row has the same identity. A self source row that finds
        // the destination's self row falls through to the replacement below.
        if (d == nullptr && s.self) {
            // The own account has one row, the first: a row loaded from the
            // file (which keeps no id) is the same account.
            d = own_row(destination);
            if (d == nullptr) {
                d = insert_first(destination);
                if (d != nullptr)
                    *d = s;
                continue;
            }
        }
        if (d == nullptr) {
            d = tg_peer_cache_add(destination, s.type, s.id_high, s.id_low);
            if (d == nullptr)
                continue; // full: truncated is set
            *d = s;
            continue;
        }
        // The old row is copied before the overwrite so the kept fields can be restored. For
        // example, a source row with an empty title over "News" ends with "News". Top, unread,
        // listed and photo fields always come from the source.
        const tg_mtproto_peer_cache_entry old = *d;
        *d = s;
        if (!s.has_access_hash && old.has_access_hash) {
            d->access_hash_high = old.access_hash_high;
            d->access_hash_low = old.access_hash_low;
            d->has_access_hash = 1;
        }
        if (s.title[0] == '\0')
            std::memcpy(d->title, old.title, sizeof d->title);
        if (s.username[0] == '\0')
            std::memcpy(d->username, old.username, sizeof d->username);
    }
    if (source->truncated)
        destination->truncated = 1;
    // Added and replaced rows may change types, so the tallies are rebuilt here.
    recount(destination);
}

uint32_t tg_mtproto_peer_cache_public_count(const tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return 0;
    uint32_t n = 0;
    // For rows [self, A, B] the count is 2.
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i)
        n += cache->entries[i].self ? 0 : 1;
    return n;
}

tg_mtproto_peer_cache_entry *tg_mtproto_peer_cache_public_entry(tg_mtproto_peer_cache *cache,
                                                               uint32_t index)
{
    // Index 0 is rejected because public indexes are 1-based.
    if (cache == nullptr || index == 0)
        return nullptr;
    uint32_t n = 0;
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i) {
        if (cache->entries[i].self)
            continue;
        // For rows [A, self, B], index 2 lands on B at table position 2.
        if (++n == index)
            return &cache->entries[i];
    }
    return nullptr;
}

uint32_t tg_mtproto_peer_cache_public_index_of(const tg_mtproto_peer_cache *cache,
                                               uint32_t position)
{
    // The result 0 marks a self row or a position out of range; no public index is 0.
    if (cache == nullptr || position >= cache->count ||
        position >= TG_MTPROTO_PEER_CACHE_CAPACITY || cache->entries[position].self)
        return 0;
    uint32_t n = 0;
    // For rows [self, A, B], position 2 counts A and B and gives 2, which is the inverse of
    // public_entry.
    for (uint32_t i = 0; i <= position; ++i)
        n += cache->entries[i].self ? 0 : 1;
    return n;
}

const tg_mtproto_peer_cache_entry *
tg_mtproto_peer_cache_self_entry(const tg_mtproto_peer_cache *cache)
{
    if (cache == nullptr)
        return nullptr;
    const tg_mtproto_peer_cache_entry *found = nullptr;
    // The whole table is scanned and the last self row is kept.
    for (uint32_t i = 0; i < cache->count && i < TG_MTPROTO_PEER_CACHE_CAPACITY; ++i) {
        if (cache->entries[i].self)
            found = &cache->entries[i];
    }
    return found;
}
