// Raw DEFLATE (RFC 1951) and the gzip member (RFC 1952) that carries
// `gzip_packed` results. The inflater is self-contained: no heap, no recursion,
// code tables on the caller's stack (about 2.5 KB), fixed-code tables built at
// compile time. Input is read byte by byte, so byte order does not matter.
// Every malformed stream is refused without reading or writing outside the
// given buffers.
#pragma once

#include <cstddef>
#include <cstdint>

enum tg_inflate_status : unsigned {
    TG_INFLATE_OK = 0,
    TG_INFLATE_INVALID_ARGUMENT = 1,  // null input, output length or (with a capacity) output
    TG_INFLATE_OUTPUT_TOO_LARGE = 2,  // the stream holds more than out_capacity bytes
    TG_INFLATE_TRUNCATED = 3,         // the input ended before the final block did
    TG_INFLATE_INVALID_DATA = 4,      // bad block type, stored length, code lengths, incomplete
                                      // or over-subscribed code, symbol, distance too far back
};

// "ok", "invalid-argument", "output-too-large", "truncated", "invalid-data";
// "unknown" for anything else.
const char *tg_inflate_status_name(unsigned status);

// Inflates the raw DEFLATE stream `in` (stored, fixed and dynamic Huffman
// blocks) into `out`, at most `out_capacity` bytes. Bytes after the final
// block are ignored. *out_length receives the inflated size on success and 0
// on any failure (the output buffer may then hold partial data).
[[nodiscard]] tg_inflate_status tg_mtproto_inflate_raw(const uint8_t *in, size_t in_length,
                                                       uint8_t *out, size_t out_capacity,
                                                       size_t *out_length);

// The same, and on success *in_used receives the number of input bytes the
// stream occupied (its last byte included even when only partly used), so a
// caller can tell what follows the stream. in_used may be null.
[[nodiscard]] tg_inflate_status tg_mtproto_inflate_raw_used(const uint8_t *in, size_t in_length,
                                                            uint8_t *out, size_t out_capacity,
                                                            size_t *out_length, size_t *in_used);

// Smallest gzip member: 10-byte header, 8-byte trailer.
constexpr size_t TG_MTPROTO_GZIP_MIN_LENGTH = 18;
// Output buffer of the query exchange for an unpacked result: 1 MiB, the
// largest answer the service packs (a long history, dialogs, a difference)
// with room to spare. Process-wide, never on a stack.
constexpr size_t TG_MTPROTO_GZIP_OUT_CAPACITY = 1048576;

// One gzip member: at least 18 bytes, 1f 8b, method 8, flag bits only in 0..4
// (FTEXT ignored; FEXTRA skipped by its little-endian length, FNAME and
// FCOMMENT by their terminating zero, FHCRC by 2 bytes). The header never
// reaches into the last 8 bytes (CRC-32 and ISIZE), which are not checked.
// Everything between header and trailer must be exactly one raw DEFLATE
// stream: bytes left over between its final block and the trailer (a second
// member, junk) are refused rather than silently dropped. The stream is
// inflated into at most out_capacity bytes and must give at least 4 bytes
// (a TL constructor). 0 on success, 1 on any violation (*out_length is then 0).
[[nodiscard]] int tg_mtproto_gzip_unpack_puff(const uint8_t *in, size_t in_length, uint8_t *out,
                                              size_t out_capacity, size_t *out_length);
