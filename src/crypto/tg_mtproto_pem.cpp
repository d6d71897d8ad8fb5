/*
 * Reads a 2048-bit RSA public key out of PEM text and derives its fingerprint. The entry point
 * picks the earliest BEGIN marker of either kind, finds its END marker, base64-decodes the body
 * into a fixed stack buffer and walks the DER with der_take, which narrows a cursor to one element
 * at a time. Both the SubjectPublicKeyInfo path and the bare RSA key path end in
 * read_rsa_public_key, and each level must be used up exactly. The fingerprint hashes the
 * TL-serialized modulus and exponent with SHA-1.
 */
#include "tg_mtproto_pem.h"

#include "tg_mtproto_crypto.h"
#include "tg_mtproto_tl.h"

#include <cstring>

namespace {

// Bounds the decoded body; a longer body overflows the buffer check in base64_decode and is
// reported as bad encoding.
constexpr size_t kDerMax = 600; // a 2048-bit SubjectPublicKeyInfo is 294 bytes

int base64_value(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Plain forward scan; the whole needle must fit before `end`, and the first match wins.
const char *find(const char *text, const char *end, const char *needle)
{
    size_t n = std::strlen(needle);
    for (const char *p = text; p + n <= end; ++p) {
        if (std::memcmp(p, needle, n) == 0)
            return p;
    }
    return nullptr;
}

// Decodes base64 between begin and end, skipping white space; '=' ends it.
bool base64_decode(const char *begin, const char *end, uint8_t *out, size_t capacity,
                   size_t *length)
{
    // At most 12 bits are ever pending, so the uint32 shift only drops bits already written out.
    // Example "TW": 'T' = 19 gives 6 bits; 'W' = 22 makes acc = 19 << 6 | 22 = 1238 and 12 bits,
    // so 1238 >> 4 = 77 is emitted and 4 bits stay. Leftover bits at the end are discarded
    // unchecked.
    uint32_t acc = 0;
    int bits = 0;
    size_t n = 0;
    bool padding = false;
    for (const char *p = begin; p < end; ++p) {
        char c = *p;
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n')
            continue;
        // Any number of '=' is accepted, but a data character after one fails, so padding can only
        // trail.
        if (c == '=') {
            padding = true;
            continue;
        }
        int v = base64_value(c);
        if (v < 0 || padding)
            return false;
        acc = (acc << 6) | static_cast<uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            if (n == capacity)
                return false;
            out[n++] = static_cast<uint8_t>(acc >> bits);
        }
    }
    *length = n;
    return true;
}

struct der {
    const uint8_t *p;
    size_t left;
};

// Reads one TLV with the expected tag; `body` covers its contents.
bool der_take(der *d, uint8_t tag, der *body)
{
    // Short form, or long form with one or two length bytes (up to 65535); the indefinite form
    // 0x80 is rejected.
    if (d->left < 2 || d->p[0] != tag)
        return false;
    size_t len = d->p[1];
    size_t header = 2;
    if (len & 0x80) {
        size_t count = len & 0x7f;
        if (count == 0 || count > 2 || d->left < 2 + count)
            return false;
        len = 0;
        for (size_t i = 0; i < count; ++i)
            len = (len << 8) | d->p[2 + i];
        header += count;
    }
    // Cannot underflow: the checks above ensure left >= header.
    if (d->left - header < len)
        return false;
    body->p = d->p + header;
    body->left = len;
    d->p += header + len;
    d->left -= header + len;
    return true;
}

// A positive INTEGER copied right-aligned into `out` of `size` bytes.
tg_mtproto_pem_status der_unsigned(der *d, uint8_t *out, size_t size, size_t exact_bytes)
{
    der v;
    // DER integers with the top bit set are negative and rejected.
    if (!der_take(d, 0x02, &v) || v.left == 0 || (v.p[0] & 0x80))
        return TG_PEM_BAD_ENCODING;
    // Strips sign padding, e.g. a 257-byte modulus starting with 0x00 becomes 256 bytes; one byte
    // is always kept.
    while (v.left > 1 && v.p[0] == 0) {
        ++v.p;
        --v.left;
    }
    // A zero value, or a modulus that is not exactly 256 bytes, is reported as the wrong size.
    if (v.left > size || (exact_bytes != 0 && v.left != exact_bytes) ||
        (v.left == 1 && v.p[0] == 0))
        return TG_PEM_WRONG_SIZE;
    std::memset(out, 0, size);
    std::memcpy(out + size - v.left, v.p, v.left);
    return TG_PEM_OK;
}

tg_mtproto_pem_status read_rsa_public_key(der *d, uint8_t modulus[256], uint8_t exponent[4])
{
    der seq;
    if (!der_take(d, 0x30, &seq))
        return TG_PEM_BAD_ENCODING;
    // Parsed into locals so the caller's buffers change only on success.
    uint8_t n[256], e[4];
    tg_mtproto_pem_status st = der_unsigned(&seq, n, sizeof n, 256);
    if (st == TG_PEM_OK)
        st = der_unsigned(&seq, e, sizeof e, 0);
    if (st != TG_PEM_OK)
        return st;
    // A third element in the sequence, or an even modulus, is refused.
    if (seq.left != 0 || (n[255] & 1) == 0)
        return TG_PEM_BAD_ENCODING;
    std::memcpy(modulus, n, 256);
    std::memcpy(exponent, e, 4);
    return TG_PEM_OK;
}

tg_mtproto_pem_status read_spki(der *d, uint8_t modulus[256], uint8_t exponent[4])
{
    static constexpr uint8_t kRsaOid[] = {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x01, 0x01};
    der seq, alg, oid, bits;
    // Any parameters after the OID inside the algorithm sequence are not examined.
    if (!der_take(d, 0x30, &seq) || !der_take(&seq, 0x30, &alg) || !der_take(&alg, 0x06, &oid))
        return TG_PEM_BAD_ENCODING;
    if (oid.left != sizeof kRsaOid || std::memcmp(oid.p, kRsaOid, sizeof kRsaOid) != 0)
        return TG_PEM_NOT_RSA;
    // The first BIT STRING byte counts unused bits and must be 0; the rest holds the RSA key.
    if (!der_take(&seq, 0x03, &bits) || bits.left < 1 || bits.p[0] != 0)
        return TG_PEM_BAD_ENCODING;
    der inner{bits.p + 1, bits.left - 1};
    return read_rsa_public_key(&inner, modulus, exponent);
}

} // namespace

tg_mtproto_pem_status tg_mtproto_pem_read_rsa_public_key(const char *text, size_t length,
                                                         uint8_t modulus[256],
                                                         uint8_t exponent[4])
{
    if (text == nullptr || modulus == nullptr || exponent == nullptr)
        return TG_PEM_INVALID_ARGUMENT;
    const char *end = text + length;
    struct kind {
        const char *begin;
        const char *end;
        bool pkcs1;
    };
    static constexpr kind kKinds[] = {
        {"-----BEGIN RSA PUBLIC KEY-----", "-----END RSA PUBLIC KEY-----", true},
        {"-----BEGIN PUBLIC KEY-----", "-----END PUBLIC KEY-----", false},
    };
    const kind *found = nullptr;
    const char *body = nullptr;
    for (const kind &k : kKinds) {
        const char *at = find(text, end, k.begin);
        // Both markers are searched, and the one appearing earlier in the text decides the format.
        if (at != nullptr && (body == nullptr || at < body)) {
            found = &k;
            body = at;
        }
    }
    if (found == nullptr)
        return TG_PEM_NOT_PEM;
    // The END marker is looked for only after the BEGIN marker.
    body += std::strlen(found->begin);
    const char *stop = find(body, end, found->end);
    if (stop == nullptr)
        return TG_PEM_NOT_PEM;
    uint8_t bytes[kDerMax];
    size_t n = 0;
    if (!base64_decode(body, stop, bytes, sizeof bytes, &n))
        return TG_PEM_BAD_ENCODING;
    der d{bytes, n};
    tg_mtproto_pem_status st =
        found->pkcs1 ? read_rsa_public_key(&d, modulus, exponent) : read_spki(&d, modulus, exponent);
    // Bytes after the outer structure make the whole key invalid.
    if (st == TG_PEM_OK && d.left != 0)
        return TG_PEM_BAD_ENCODING;
    return st;
}

void tg_mtproto_rsa_fingerprint(const uint8_t modulus[256], const uint8_t exponent[4],
                                uint32_t *high_out, uint32_t *low_out)
{
    uint8_t buffer[272];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    size_t n0 = 0;
    // Leading zero bytes are dropped but one byte always stays; exponent 00 01 00 01 is written as
    // the three bytes 01 00 01.
    while (n0 < 255 && modulus[n0] == 0)
        ++n0;
    size_t e0 = 0;
    while (e0 < 3 && exponent[e0] == 0)
        ++e0;
    // Stays all zero if either write fails, which then yields a zero fingerprint.
    uint8_t digest[20] = {};
    if (tg_mtproto_tl_write_bytes(&w, modulus + n0, static_cast<uint32_t>(256 - n0)) ==
            TG_MTPROTO_TL_OK &&
        tg_mtproto_tl_write_bytes(&w, exponent + e0, static_cast<uint32_t>(4 - e0)) ==
            TG_MTPROTO_TL_OK)
        tg_mtproto_sha1(buffer, w.position, digest);
    *low_out = tg_mtproto_load_le32(digest + 12);
    *high_out = tg_mtproto_load_le32(digest + 16);
}

// Any value outside the known statuses maps to "unknown".
const char *tg_mtproto_pem_status_name(unsigned status)
{
    switch (status) {
    case TG_PEM_OK: return "ok";
    case TG_PEM_INVALID_ARGUMENT: return "invalid-argument";
    case TG_PEM_NOT_PEM: return "not a PEM public key";
    case TG_PEM_BAD_ENCODING: return "bad encoding";
    case TG_PEM_NOT_RSA: return "not an RSA key";
    case TG_PEM_WRONG_SIZE: return "not a 2048-bit key";
    default: return "unknown";
    }
}
