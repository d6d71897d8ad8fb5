// Explicit byte order: loads and stores of 32- and 64-bit words as big- or
// little-endian bytes, whatever the host's order. Every fixed layout on the
// wire or in a file goes through these.
#pragma once

#include <cstdint>

constexpr uint32_t tg_load_be32(const uint8_t *p)
{
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) |
           uint32_t{p[3]};
}

constexpr uint64_t tg_load_be64(const uint8_t *p)
{
    return (uint64_t{tg_load_be32(p)} << 32) | tg_load_be32(p + 4);
}

constexpr void tg_store_be32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v >> 24);
    p[1] = static_cast<uint8_t>(v >> 16);
    p[2] = static_cast<uint8_t>(v >> 8);
    p[3] = static_cast<uint8_t>(v);
}

constexpr void tg_store_be64(uint8_t *p, uint64_t v)
{
    tg_store_be32(p, static_cast<uint32_t>(v >> 32));
    tg_store_be32(p + 4, static_cast<uint32_t>(v));
}

constexpr uint32_t tg_load_le32(const uint8_t *p)
{
    return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) |
           (uint32_t{p[3]} << 24);
}

constexpr void tg_store_le32(uint8_t *p, uint32_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
    p[2] = static_cast<uint8_t>(v >> 16);
    p[3] = static_cast<uint8_t>(v >> 24);
}
