#include "tg_mtproto_2fa_bench.h"

#include "tg_mtproto_bigint.h"
#include "tg_mtproto_crypto.h"
#include "tg_platform.h"

#include <cstdint>

namespace {

// A fixed odd 2048-bit modulus and base with no secret in them.
void synthetic(uint8_t modulus[256], uint8_t base[256])
{
    uint32_t x = 0x2fa0b3c1u;
    for (int i = 0; i < 256; ++i) {
        x = x * 1103515245u + 12345u;
        modulus[i] = static_cast<uint8_t>(x >> 16);
        x = x * 1103515245u + 12345u;
        base[i] = static_cast<uint8_t>(x >> 16);
    }
    modulus[0] |= 0x80;
    modulus[255] |= 0x01;
    base[0] &= 0x7F;
}

unsigned long elapsed(uint32_t start)
{
    return static_cast<unsigned long>(tg_platform_local_epoch() - start);
}

} // namespace

int tg_mtproto_2fa_bench(FILE *out)
{
    if (out == nullptr)
        return 2;

    std::fputs("2fa bench: PBKDF2-HMAC-SHA512 100000 iters...\n", out);
    std::fflush(out);
    uint8_t password[16];
    uint8_t salt[8];
    for (int i = 0; i < 16; ++i)
        password[i] = static_cast<uint8_t>('a' + i);
    for (int i = 0; i < 8; ++i)
        salt[i] = static_cast<uint8_t>(0xA0 + i);
    uint8_t derived[64];
    uint32_t start = tg_platform_local_epoch();
    (void)tg_mtproto_pbkdf2_hmac_sha512(password, sizeof password, salt, sizeof salt, 100000,
                                        derived, sizeof derived);
    std::fprintf(out, "2fa bench: PBKDF2 100000 = %lus\n", elapsed(start));

    uint8_t modulus[256];
    uint8_t base[256];
    uint8_t exponent[256];
    uint8_t result[256];
    synthetic(modulus, base);

    std::fputs("2fa bench: modexp 2048-bit exponent (2 ops)...\n", out);
    std::fflush(out);
    for (int i = 0; i < 256; ++i)
        exponent[i] = static_cast<uint8_t>(base[255 - i] ^ 0x5A);
    exponent[0] |= 0x80;
    start = tg_platform_local_epoch();
    for (int i = 0; i < 2; ++i)
        tg_mtproto_bigint_mod_exp(base, exponent, sizeof exponent, modulus, result);
    std::fprintf(out, "2fa bench: modexp 2048-bit exp = %lus / 2 ops\n", elapsed(start));

    std::fputs("2fa bench: modexp 256-bit exponent (2 ops)...\n", out);
    std::fflush(out);
    for (int i = 0; i < 224; ++i)
        exponent[i] = 0;
    exponent[224] |= 0x80;
    start = tg_platform_local_epoch();
    for (int i = 0; i < 2; ++i)
        tg_mtproto_bigint_mod_exp(base, exponent, sizeof exponent, modulus, result);
    std::fprintf(out, "2fa bench: modexp 256-bit exp = %lus / 2 ops\n", elapsed(start));

    std::fputs("2fa bench: done\n", out);
    std::fflush(out);
    return 0;
}
