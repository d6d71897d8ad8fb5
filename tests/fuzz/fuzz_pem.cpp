// PEM reader for server RSA keys ("RSA PUBLIC KEY" and "PUBLIC KEY"). The
// input is the file's text, not terminated. An accepted key has a full-size
// odd modulus and a non-zero exponent, and its fingerprint can be taken.
#include "fuzz_support.h"

#include "tg_mtproto_pem.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 16384)
        return 0;
    uint8_t modulus[256 + 8], exponent[4 + 8];
    std::memset(modulus, 0xa5, sizeof modulus);
    std::memset(exponent, 0xa5, sizeof exponent);
    tg_mtproto_pem_status st = tg_mtproto_pem_read_rsa_public_key(
        reinterpret_cast<const char *>(data), size, modulus, exponent);
    for (size_t i = 256; i < sizeof modulus; ++i)
        KW_FUZZ_CHECK(modulus[i] == 0xa5);
    for (size_t i = 4; i < sizeof exponent; ++i)
        KW_FUZZ_CHECK(exponent[i] == 0xa5);
    KW_FUZZ_CHECK(std::strcmp(tg_mtproto_pem_status_name(st), "unknown") != 0);
    if (st != TG_PEM_OK)
        return 0;
    KW_FUZZ_CHECK(modulus[0] != 0 && (modulus[255] & 1u) == 1u);
    KW_FUZZ_CHECK((exponent[0] | exponent[1] | exponent[2] | exponent[3]) != 0);
    uint32_t hi = 0, lo = 0;
    tg_mtproto_rsa_fingerprint(modulus, exponent, &hi, &lo);
    return 0;
}
