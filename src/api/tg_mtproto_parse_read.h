// The small reading steps shared by the response parsers (not a public
// interface): every failure of a wire read is invalid data at their level.
#pragma once

#include "tg_mtproto_tl.h"

#include <cstdint>

#define TG_PARSE_TRY(expr)                                                                         \
    do {                                                                                           \
        if ((expr) != TG_MTPROTO_TL_OK)                                                            \
            return TG_MTPROTO_TL_INVALID_DATA;                                                     \
    } while (0)

namespace tg_parse {

constexpr tg_mtproto_tl_status OK = TG_MTPROTO_TL_OK;
constexpr tg_mtproto_tl_status BAD = TG_MTPROTO_TL_INVALID_DATA;
constexpr tg_mtproto_tl_status BAD_ARGUMENT = TG_MTPROTO_TL_INVALID_ARGUMENT;

constexpr uint32_t bit(unsigned n) { return 1u << n; }

inline tg_mtproto_tl_status u32(tg_mtproto_tl_reader *r, uint32_t *v)
{
    return tg_mtproto_tl_read_u32(r, v);
}

inline tg_mtproto_tl_status skip32(tg_mtproto_tl_reader *r)
{
    uint32_t v;
    return tg_mtproto_tl_read_u32(r, &v);
}

inline tg_mtproto_tl_status skip64(tg_mtproto_tl_reader *r)
{
    uint32_t h, l;
    return tg_mtproto_tl_read_u64(r, &h, &l);
}

inline tg_mtproto_tl_status skip_string(tg_mtproto_tl_reader *r)
{
    const uint8_t *p;
    uint32_t n;
    return tg_mtproto_tl_read_bytes(r, &p, &n);
}

// The next word must be `constructor`.
inline tg_mtproto_tl_status expect(tg_mtproto_tl_reader *r, uint32_t constructor)
{
    uint32_t v;
    TG_PARSE_TRY(u32(r, &v));
    return v == constructor ? OK : BAD;
}

} // namespace tg_parse
