// The session bus: the portable part (message framing of the answers).
#include "tg_platform_bus.h"

#include "tg_bytes.h"

// Reads the 16-byte fixed header: byte 0 is the byte order ('l' or 'B'), byte 1 the message type
// (1..4), byte 3 the protocol version 1, bytes 4..7 the body length and bytes 12..15 the length of
// the header-field array.
tg_platform_bus_frame_status tg_platform_bus_frame(const uint8_t *data, size_t length,
                                                   size_t *frame_length, uint32_t *type)
{
    if (data == nullptr || length < 16)
        return TG_PLATFORM_BUS_FRAME_MORE;
    const bool little = data[0] == 'l';
    if ((!little && data[0] != 'B') || data[3] != 1 || data[1] == 0 || data[1] > 4)
        return TG_PLATFORM_BUS_FRAME_INVALID;
    const uint32_t body = little ? tg_load_le32(data + 4) : tg_load_be32(data + 4);
    const uint32_t fields = little ? tg_load_le32(data + 12) : tg_load_be32(data + 12);
    constexpr uint32_t kMax = 128u << 20;
    if (body > kMax || fields > kMax)
        return TG_PLATFORM_BUS_FRAME_INVALID;
    // The field array is padded to a multiple of 8 before the body, so fields 61 and body 20 give
    // 16 + 64 + 20 = 100 bytes; both lengths are capped first, so the 64-bit sum cannot overflow.
    const uint64_t total = 16 + ((static_cast<uint64_t>(fields) + 7) & ~uint64_t{7}) + body;
    if (total > length)
        return TG_PLATFORM_BUS_FRAME_MORE;
    if (frame_length != nullptr)
        *frame_length = static_cast<size_t>(total);
    if (type != nullptr)
        *type = data[1];
    return TG_PLATFORM_BUS_FRAME_OK;
}
