/*
 * Steps over TL-encoded values without decoding them, driven by generated tables: constructor ids,
 * each constructor's range of fields, and a condition byte and type reference per field. skip_ref
 * dispatches on a reference's kind and recurses through skip_fields and skip_elements. Depth rises
 * at each boxed, bare or vector level and is capped at TG_TL_WALK_DEPTH. The object cursor applies
 * the same flag rule one field at a time. tg_tl_object_open or tg_tl_object_open_id must come
 * first. tg_tl_object_next then hands out fields and steps over any left unread, and
 * tg_tl_object_finish drains the rest.
 */
#include "tg_tl_walk.h"

namespace {

// A reference packs its kind into the top three bits and its index into the low thirteen:
// TG_TL_REF_VECTOR | 5 is 0x6005, kind 0x6000, index 5.
constexpr uint16_t KIND_MASK = 0xe000;
constexpr uint16_t INDEX_MASK = 0x1fff;

// Bytes left, or 0 when position is already past length, so the subtraction cannot wrap.
uint32_t left(const tg_mtproto_tl_reader *r)
{
    return r->position <= r->length ? r->length - r->position : 0;
}

// On a short buffer the position is not moved.
tg_tl_walk_status advance(tg_mtproto_tl_reader *r, uint32_t n)
{
    if (left(r) < n)
        return TG_TL_WALK_TRUNCATED;
    r->position += n;
    return TG_TL_WALK_OK;
}

// Only the first unknown id is kept; later ones do not overwrite it.
tg_tl_walk_status unknown(tg_tl_walk *w, uint32_t id)
{
    if (w != nullptr && w->unknown == 0)
        w->unknown = id;
    return TG_TL_WALK_UNKNOWN;
}

tg_tl_walk_status skip_ref(tg_mtproto_tl_reader *r, uint16_t ref, tg_tl_walk *w, unsigned depth);

// The fields of constructor `c`, from the start.
tg_tl_walk_status skip_fields(tg_mtproto_tl_reader *r, unsigned c, tg_tl_walk *w, unsigned depth)
{
    // Flag words are stored in the order met, at most four. A condition byte of 0 means the field
    // is always present. Otherwise bits 5-6 pick the word and bits 0-4 the bit, so 0x23 tests bit
    // 3 of the second flag word.
    uint32_t flags[4] = {0, 0, 0, 0};
    unsigned words = 0;
    for (unsigned f = tg_tl_ctor_field[c]; f < tg_tl_ctor_field[c + 1]; ++f) {
        const uint8_t cond = tg_tl_field_cond[f];
        if (cond != 0 && (flags[(cond >> 5) & 3] & (1u << (cond & 31))) == 0)
            continue;
        const uint16_t ref = tg_tl_field_type[f];
        // Flag fields are read here instead of being stepped over by skip_ref, so their value is
        // kept for the conditions of later fields.
        if (ref == (TG_TL_REF_BUILTIN | TG_TL_BUILTIN_FLAGS)) {
            uint32_t v;
            if (tg_mtproto_tl_read_u32(r, &v) != TG_MTPROTO_TL_OK)
                return TG_TL_WALK_TRUNCATED;
            if (words < 4)
                flags[words++] = v;
            continue;
        }
        const tg_tl_walk_status st = skip_ref(r, ref, w, depth);
        if (st != TG_TL_WALK_OK)
            return st;
    }
    return TG_TL_WALK_OK;
}

tg_tl_walk_status skip_elements(tg_mtproto_tl_reader *r, uint16_t elem, uint32_t count,
                                tg_tl_walk *w, unsigned depth, uint32_t *done)
{
    // The count is checked against four bytes per element before any element is read: with 12
    // bytes left, at most 3 are accepted.
    if (count > left(r) / 4)
        return TG_TL_WALK_BAD_COUNT;
    for (uint32_t i = 0; i < count; ++i) {
        const tg_tl_walk_status st = skip_ref(r, elem, w, depth);
        if (st != TG_TL_WALK_OK)
            return st;
        // done counts only elements stepped over completely, so after a failure it shows how far
        // the walk got.
        if (done != nullptr)
            ++*done;
    }
    return TG_TL_WALK_OK;
}

tg_tl_walk_status skip_ref(tg_mtproto_tl_reader *r, uint16_t ref, tg_tl_walk *w, unsigned depth)
{
    const uint16_t index = ref & INDEX_MASK;
    switch (ref & KIND_MASK) {
    case TG_TL_REF_BUILTIN:
        switch (index) {
        case TG_TL_BUILTIN_INT:
        case TG_TL_BUILTIN_FLAGS:
            return advance(r, 4);
        case TG_TL_BUILTIN_LONG:
        case TG_TL_BUILTIN_DOUBLE:
            return advance(r, 8);
        case TG_TL_BUILTIN_INT128:
            return advance(r, 16);
        case TG_TL_BUILTIN_INT256:
            return advance(r, 32);
        // A true field takes no bytes on the wire.
        case TG_TL_BUILTIN_TRUE:
            return TG_TL_WALK_OK;
        case TG_TL_BUILTIN_STRING:
        // Length prefix and padding are left to tg_mtproto_tl_read_bytes; only its success matters
        // here.
        case TG_TL_BUILTIN_BYTES: {
            const uint8_t *p;
            uint32_t n;
            return tg_mtproto_tl_read_bytes(r, &p, &n) == TG_MTPROTO_TL_OK ? TG_TL_WALK_OK
                                                                           : TG_TL_WALK_TRUNCATED;
        }
        default:
            return TG_TL_WALK_BAD_ARGUMENT;
        }
    case TG_TL_REF_TYPE: {
        if (index >= TG_TL_TYPE_COUNT)
            return TG_TL_WALK_BAD_ARGUMENT;
        if (depth >= TG_TL_WALK_DEPTH)
            return TG_TL_WALK_TOO_DEEP;
        // A copy of the reader taken before the constructor word, handed to the visitor so it can
        // read the object from its start.
        const tg_mtproto_tl_reader at = *r;
        uint32_t id;
        if (tg_mtproto_tl_read_u32(r, &id) != TG_MTPROTO_TL_OK)
            return TG_TL_WALK_TRUNCATED;
        const int c = tg_tl_find_ctor(id);
        // The id must name a constructor of exactly the expected type; anything else stops the
        // walk with that id.
        if (c < 0 || tg_tl_ctor_type[c] != index)
            return unknown(w, id);
        // The visitor is called before the fields are stepped over, once for each boxed object
        // met, nested ones included.
        if (w != nullptr && w->visitor != nullptr && w->visitor->object != nullptr)
            w->visitor->object(w->visitor->context, index, id, &at);
        return skip_fields(r, static_cast<unsigned>(c), w, depth + 1);
    }
    case TG_TL_REF_BARE:
        if (index >= TG_TL_CTOR_COUNT)
            return TG_TL_WALK_BAD_ARGUMENT;
        if (depth >= TG_TL_WALK_DEPTH)
            return TG_TL_WALK_TOO_DEEP;
        // A bare reference has no constructor word: its index is the constructor index itself.
        return skip_fields(r, index, w, depth + 1);
    case TG_TL_REF_VECTOR:
    case TG_TL_REF_BARE_VECTOR: {
        if (index >= TG_TL_VECTOR_COUNT)
            return TG_TL_WALK_BAD_ARGUMENT;
        if (depth >= TG_TL_WALK_DEPTH)
            return TG_TL_WALK_TOO_DEEP;
        uint32_t count;
        // A boxed vector carries the vector id and a count, a bare one only the count. A bare
        // count is still bounded by skip_elements.
        if ((ref & KIND_MASK) == TG_TL_REF_VECTOR) {
            const tg_tl_walk_status st = tg_tl_vector_header(r, &count, w);
            if (st != TG_TL_WALK_OK)
                return st;
        } else if (tg_mtproto_tl_read_u32(r, &count) != TG_MTPROTO_TL_OK) {
            return TG_TL_WALK_TRUNCATED;
        }
        return skip_elements(r, tg_tl_vector_elem[index], count, w, depth + 1, nullptr);
    }
    default:
        return TG_TL_WALK_BAD_ARGUMENT;
    }
}

} // namespace

const char *tg_tl_walk_status_name(unsigned status)
{
    switch (status) {
    case TG_TL_WALK_OK:
        return "ok";
    case TG_TL_WALK_BAD_ARGUMENT:
        return "invalid-argument";
    case TG_TL_WALK_TRUNCATED:
        return "truncated";
    case TG_TL_WALK_UNKNOWN:
        return "unknown-constructor";
    case TG_TL_WALK_BAD_COUNT:
        return "bad-count";
    case TG_TL_WALK_TOO_DEEP:
        return "too-deep";
    default:
        return "unknown";
    }
}

// Lower-bound binary search, which relies on tg_tl_ctor_id being sorted ascending. With ids {10,
// 20, 30}, id 20 ends with lo at 1 and returns 1. Id 25 ends with lo at 2, where 30 differs, so -1
// is returned.
int tg_tl_find_ctor(uint32_t id)
{
    unsigned lo = 0, hi = TG_TL_CTOR_COUNT;
    while (lo < hi) {
        const unsigned mid = (lo + hi) / 2;
        if (tg_tl_ctor_id[mid] < id)
            lo = mid + 1;
        else
            hi = mid;
    }
    return lo < TG_TL_CTOR_COUNT && tg_tl_ctor_id[lo] == id ? static_cast<int>(lo) : -1;
}

uint16_t tg_tl_ctor_type_of(int ctor)
{
    return ctor >= 0 && static_cast<uint32_t>(ctor) < TG_TL_CTOR_COUNT ? tg_tl_ctor_type[ctor]
                                                                       : 0xffff;
}

const char *tg_tl_type_name_of(uint16_t type)
{
    // The type's entry is an offset into tg_tl_name_pool.
    return type < TG_TL_TYPE_COUNT ? tg_tl_name_pool + tg_tl_type_name[type] : "";
}

tg_tl_walk_status tg_tl_skip(tg_mtproto_tl_reader *r, uint16_t ref, tg_tl_walk *walk)
{
    if (r == nullptr || r->data == nullptr)
        return TG_TL_WALK_BAD_ARGUMENT;
    // The walk starts at depth 0.
    return skip_ref(r, ref, walk, 0);
}

tg_tl_walk_status tg_tl_vector_header(tg_mtproto_tl_reader *r, uint32_t *count, tg_tl_walk *walk)
{
    if (r == nullptr || r->data == nullptr || count == nullptr)
        return TG_TL_WALK_BAD_ARGUMENT;
    *count = 0;
    // *count was already set to 0, so every failure after the argument check leaves no stale
    // count.
    uint32_t id, n;
    if (tg_mtproto_tl_read_u32(r, &id) != TG_MTPROTO_TL_OK)
        return TG_TL_WALK_TRUNCATED;
    if (id != TG_TL_VECTOR_ID)
        return unknown(walk, id);
    if (tg_mtproto_tl_read_u32(r, &n) != TG_MTPROTO_TL_OK)
        return TG_TL_WALK_TRUNCATED;
    if (n > left(r) / 4)
        return TG_TL_WALK_BAD_COUNT;
    *count = n;
    return TG_TL_WALK_OK;
}

tg_tl_walk_status tg_tl_skip_vector(tg_mtproto_tl_reader *r, uint16_t elem_ref, tg_tl_walk *walk,
                                    uint32_t *count)
{
    if (count != nullptr)
        *count = 0;
    uint32_t n;
    const tg_tl_walk_status st = tg_tl_vector_header(r, &n, walk);
    if (st != TG_TL_WALK_OK)
        return st;
    // Elements start at depth 1, one level below the vector itself.
    return skip_elements(r, elem_ref, n, walk, 1, count);
}

tg_tl_walk_status tg_tl_object_open(tg_mtproto_tl_reader *r, uint16_t type, tg_tl_object *o,
                                    tg_tl_walk *walk)
{
    if (o == nullptr)
        return TG_TL_WALK_BAD_ARGUMENT;
    *o = tg_tl_object{};
    // o is reset before the argument checks. A failed open therefore leaves a null reader, which
    // tg_tl_object_next rejects with TG_TL_WALK_BAD_ARGUMENT.
    o->current = TG_TL_FIELD_END;
    uint32_t id;
    if (r == nullptr || r->data == nullptr)
        return TG_TL_WALK_BAD_ARGUMENT;
    if (tg_mtproto_tl_read_u32(r, &id) != TG_MTPROTO_TL_OK)
        return TG_TL_WALK_TRUNCATED;
    return tg_tl_object_open_id(r, type, id, o, walk);
}

tg_tl_walk_status tg_tl_object_open_id(tg_mtproto_tl_reader *r, uint16_t type, uint32_t id,
                                       tg_tl_object *o, tg_tl_walk *walk)
{
    if (o == nullptr)
        return TG_TL_WALK_BAD_ARGUMENT;
    *o = tg_tl_object{};
    o->r = r;
    o->walk = walk;
    o->current = TG_TL_FIELD_END;
    // The id is stored before any check, which is what keeps it in o->id after a failure.
    o->id = id;
    if (r == nullptr || r->data == nullptr || type >= TG_TL_TYPE_COUNT)
        return TG_TL_WALK_BAD_ARGUMENT;
    const int c = tg_tl_find_ctor(o->id);
    if (c < 0 || tg_tl_ctor_type[c] != type)
        return unknown(walk, o->id);
    o->ctor = static_cast<uint16_t>(c);
    return TG_TL_WALK_OK;
}

tg_tl_walk_status tg_tl_object_next(tg_tl_object *o, uint16_t *field)
{
    if (o == nullptr || field == nullptr || o->r == nullptr)
        return TG_TL_WALK_BAD_ARGUMENT;
    *field = TG_TL_FIELD_END;
    const unsigned first = tg_tl_ctor_field[o->ctor];
    const unsigned count = tg_tl_ctor_field[o->ctor + 1] - first;
    // If the reader still stands where the previous field was handed out, the caller did not read
    // that field, and it is stepped over here. If the reader moved at all, the field is taken as
    // fully read.
    if (o->current != TG_TL_FIELD_END && o->r->position == o->mark) {
        const tg_tl_walk_status st =
            skip_ref(o->r, tg_tl_field_type[first + o->current], o->walk, 1);
        if (st != TG_TL_WALK_OK)
            return st;
    }
    o->current = TG_TL_FIELD_END;
    while (o->field < count) {
        const unsigned f = first + o->field;
        // field is advanced before the condition test, so each field is visited once and an absent
        // one is never revisited.
        const uint16_t index = o->field++;
        const uint8_t cond = tg_tl_field_cond[f];
        if (cond != 0 && (o->flags[(cond >> 5) & 3] & (1u << (cond & 31))) == 0)
            continue;
        const uint16_t ref = tg_tl_field_type[f];
        if (ref == (TG_TL_REF_BUILTIN | TG_TL_BUILTIN_FLAGS)) {
            uint32_t v;
            if (tg_mtproto_tl_read_u32(o->r, &v) != TG_MTPROTO_TL_OK)
                return TG_TL_WALK_TRUNCATED;
            if (o->words < 4)
                o->flags[o->words++] = v;
            continue;
        }
        // True fields take no bytes, so they are passed over silently; the caller tests their flag
        // bit instead.
        if (ref == (TG_TL_REF_BUILTIN | TG_TL_BUILTIN_TRUE))
            continue;
        o->current = index;
        o->mark = o->r->position;
        *field = index;
        return TG_TL_WALK_OK;
    }
    // Running out of fields returns OK with *field at TG_TL_FIELD_END.
    return TG_TL_WALK_OK;
}

tg_tl_walk_status tg_tl_object_finish(tg_tl_object *o)
{
    uint16_t f;
    tg_tl_walk_status st;
    // Each call steps over the field handed out by the one before. The loop therefore leaves the
    // reader just after the object, and returns OK at the end or the first failure.
    while ((st = tg_tl_object_next(o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
    }
    return st;
}
