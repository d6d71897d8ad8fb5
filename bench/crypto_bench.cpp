// Throughput of the crypto module beside the same work done by OpenSSL's
// libcrypto in the same process: SHA-1/256/512 on 16 KiB (each on the portable
// code and on our hardware path where the processor has one), PBKDF2-HMAC-SHA-512
// with 100000 iterations into 64 bytes, AES-256-IGE on 16 KiB (OpenSSL through
// AES_ige_encrypt). Each line prints our time, OpenSSL's time and the ratio
// (ours / OpenSSL, lower is better).
//
// The program runs twice in one invocation: first against OpenSSL at full
// speed, then it starts itself again with OPENSSL_ia32cap masking OpenSSL's AES
// and SHA instructions (and PCLMULQDQ) for the lines measured against
// OpenSSL's software paths.
//
//   kw_crypto_bench            both tables
//   kw_crypto_bench --quick    fewer repetitions
#define OPENSSL_SUPPRESS_DEPRECATED
#include "tg_mtproto_crypto.h"

#include <openssl/aes.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// CPUID.1:ECX bit 25 (AES-NI) and bit 1 (PCLMULQDQ) in the first word,
// CPUID.7:EBX bit 29 (SHA) in the second.
constexpr const char *kNoHwCaps = "~0x200000200000000:~0x20000000";

int g_rounds = 9;

double now_ns()
{
    using clock = std::chrono::steady_clock;
    return static_cast<double>(
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock::now().time_since_epoch())
            .count());
}

// Calls per timed batch so that one batch takes about `target_ns`.
int calibrate(const std::function<void()> &f, double target_ns)
{
    int n = 1;
    for (;;) {
        double t0 = now_ns();
        for (int i = 0; i < n; ++i)
            f();
        double dt = now_ns() - t0;
        if (dt >= target_ns / 4 || n >= (1 << 20))
            return std::max(1, static_cast<int>(n * target_ns / std::max(dt, 1.0)));
        n *= 2;
    }
}

// Best time per call of each side; batches alternate so both see the same
// machine load.
void measure(const std::function<void()> &ours, const std::function<void()> &theirs,
             double *ours_ns, double *theirs_ns)
{
    int n_ours = calibrate(ours, 2e7), n_theirs = calibrate(theirs, 2e7);
    double best_ours = 1e300, best_theirs = 1e300;
    for (int r = 0; r < g_rounds; ++r) {
        double t0 = now_ns();
        for (int i = 0; i < n_ours; ++i)
            ours();
        double t1 = now_ns();
        for (int i = 0; i < n_theirs; ++i)
            theirs();
        double t2 = now_ns();
        best_ours = std::min(best_ours, (t1 - t0) / n_ours);
        best_theirs = std::min(best_theirs, (t2 - t1) / n_theirs);
    }
    *ours_ns = best_ours;
    *theirs_ns = best_theirs;
}

struct line {
    const char *name;
    unsigned path;     // our implementation path (hardware mask)
    size_t bytes;      // bytes per call for the throughput column, 0 for none
    double target;     // required ratio, 0 for information only
    std::function<void()> ours;
    std::function<void()> theirs;
};

void print_time(double ns)
{
    if (ns >= 1e6)
        std::printf("%10.2f ms", ns / 1e6);
    else
        std::printf("%10.2f us", ns / 1e3);
}

int run_table(const char *title, const std::vector<line> &lines)
{
    std::printf("\n%s\n", title);
    std::printf("%-30s %-9s %13s %13s %7s %8s %9s\n", "operation", "our path", "ours",
                "openssl", "ratio", "target", "our MB/s");
    int misses = 0;
    for (const line &l : lines) {
        tg_mtproto_crypto_hw_select(l.path);
        double a = 0, b = 0;
        measure(l.ours, l.theirs, &a, &b);
        double ratio = a / b;
        std::printf("%-30s %-9s ", l.name, tg_mtproto_crypto_hw_name(l.path));
        print_time(a);
        std::printf(" ");
        print_time(b);
        std::printf(" %6.2fx", ratio);
        if (l.target > 0) {
            bool ok = ratio <= l.target;
            misses += ok ? 0 : 1;
            std::printf(" %5.2fx%s", l.target, ok ? "  " : " !");
        } else {
            std::printf(" %8s", "-");
        }
        if (l.bytes > 0)
            std::printf(" %9.0f", static_cast<double>(l.bytes) / a * 1e3);
        std::printf("\n");
    }
    tg_mtproto_crypto_hw_select(~0u);
    return misses;
}

alignas(64) uint8_t g_data[16384];
alignas(64) uint8_t g_out[64];
uint8_t g_key[32], g_iv[32];

std::vector<line> make_lines(bool openssl_full)
{
    const unsigned hw = tg_mtproto_crypto_hw_available();
    const unsigned sha = hw & TG_MTPROTO_CRYPTO_HW_SHA, aes = hw & TG_MTPROTO_CRYPTO_HW_AES;
    const unsigned avx2 = hw & TG_MTPROTO_CRYPTO_HW_AVX2;
    std::vector<line> v;
    auto sha1 = [] { tg_mtproto_sha1(g_data, sizeof g_data, g_out); };
    auto ossl_sha1 = [] { SHA1(g_data, sizeof g_data, g_out); };
    auto sha256 = [] { tg_mtproto_sha256(g_data, sizeof g_data, g_out); };
    auto ossl_sha256 = [] { SHA256(g_data, sizeof g_data, g_out); };
    auto sha512 = [] { tg_mtproto_sha512(g_data, sizeof g_data, g_out); };
    auto ossl_sha512 = [] { SHA512(g_data, sizeof g_data, g_out); };
    auto pbkdf2 = [] {
        if (tg_mtproto_pbkdf2_hmac_sha512("correct horse battery", 21, g_key, 32, 100000, g_out,
                                          64) != 0)
            std::abort();
    };
    auto ossl_pbkdf2 = [] {
        PKCS5_PBKDF2_HMAC("correct horse battery", 21, g_key, 32, 100000, EVP_sha512(), 64,
                          g_out);
    };
    auto ige_enc = [] { tg_mtproto_aes256_ige_encrypt(g_data, sizeof g_data, g_key, g_iv); };
    auto ige_dec = [] { tg_mtproto_aes256_ige_decrypt(g_data, sizeof g_data, g_key, g_iv); };
    // OpenSSL's key set-up is inside the timed call as ours is.
    auto ossl_ige_enc = [] {
        AES_KEY k;
        uint8_t iv[32];
        std::memcpy(iv, g_iv, 32);
        AES_set_encrypt_key(g_key, 256, &k);
        AES_ige_encrypt(g_data, g_data, sizeof g_data, &k, iv, AES_ENCRYPT);
    };
    auto ossl_ige_dec = [] {
        AES_KEY k;
        uint8_t iv[32];
        std::memcpy(iv, g_iv, 32);
        AES_set_decrypt_key(g_key, 256, &k);
        AES_ige_encrypt(g_data, g_data, sizeof g_data, &k, iv, AES_DECRYPT);
    };
    const size_t n = sizeof g_data;
    if (openssl_full) {
        v.push_back({"sha1 16KiB", 0, n, 0, sha1, ossl_sha1});
        if (sha != 0)
            v.push_back({"sha1 16KiB", sha, n, 1.25, sha1, ossl_sha1});
        v.push_back({"sha256 16KiB", 0, n, 0, sha256, ossl_sha256});
        if (sha != 0)
            v.push_back({"sha256 16KiB", sha, n, 1.25, sha256, ossl_sha256});
        v.push_back({"sha512 16KiB", 0, n, avx2 != 0 ? 0 : 1.25, sha512, ossl_sha512});
        if (avx2 != 0)
            v.push_back({"sha512 16KiB", avx2, n, 1.25, sha512, ossl_sha512});
        v.push_back({"pbkdf2-sha512 100000 it, 64 B", 0, 0, 1.25, pbkdf2, ossl_pbkdf2});
        v.push_back({"aes256-ige encrypt 16KiB", 0, n, 1.0, ige_enc, ossl_ige_enc});
        v.push_back({"aes256-ige decrypt 16KiB", 0, n, 1.0, ige_dec, ossl_ige_dec});
        if (aes != 0) {
            v.push_back({"aes256-ige encrypt 16KiB", aes, n, 0.5, ige_enc, ossl_ige_enc});
            v.push_back({"aes256-ige decrypt 16KiB", aes, n, 0.5, ige_dec, ossl_ige_dec});
        }
    } else {
        v.push_back({"sha1 16KiB", 0, n, 1.5, sha1, ossl_sha1});
        v.push_back({"sha256 16KiB", 0, n, 1.5, sha256, ossl_sha256});
        // The capability mask leaves OpenSSL's AVX2 SHA-512 in place, so as in
        // the first table the target applies to our AVX2 path where there is one.
        v.push_back({"sha512 16KiB", 0, n, avx2 != 0 ? 0 : 1.25, sha512, ossl_sha512});
        if (avx2 != 0)
            v.push_back({"sha512 16KiB", avx2, n, 1.25, sha512, ossl_sha512});
        v.push_back({"pbkdf2-sha512 100000 it, 64 B", 0, 0, 1.25, pbkdf2, ossl_pbkdf2});
        v.push_back({"aes256-ige encrypt 16KiB", 0, n, 1.0, ige_enc, ossl_ige_enc});
        v.push_back({"aes256-ige decrypt 16KiB", 0, n, 1.0, ige_dec, ossl_ige_dec});
    }
    return v;
}

} // namespace

int main(int argc, char **argv)
{
    bool child = false;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--quick") == 0)
            g_rounds = 3;
        else if (std::strcmp(argv[i], "--openssl-software") == 0)
            child = true;
    }
    for (size_t i = 0; i < sizeof g_data; ++i)
        g_data[i] = static_cast<uint8_t>(i * 131 + 7);
    for (int i = 0; i < 32; ++i) {
        g_key[i] = static_cast<uint8_t>(i * 7 + 1);
        g_iv[i] = static_cast<uint8_t>(i * 13 + 5);
    }
    if (tg_mtproto_crypto_self_test() != 0) {
        std::printf("self-test failed\n");
        return 2;
    }

    if (child) {
        int misses = run_table("OpenSSL without AES/SHA instructions "
                               "(OPENSSL_ia32cap=~0x200000200000000:~0x20000000)",
                               make_lines(false));
        return misses == 0 ? 0 : 3;
    }

    std::printf("kw_crypto_bench: our hardware paths available: %s; OpenSSL %s\n",
                tg_mtproto_crypto_hw_name(tg_mtproto_crypto_hw_available()),
                OpenSSL_version(OPENSSL_VERSION));
    std::printf("times are the best per call over %d alternating batches; "
                "ratio = ours / OpenSSL\n",
                g_rounds);
    int misses = 0;
    const char *env = std::getenv("OPENSSL_ia32cap");
    misses += run_table(env != nullptr ? "OpenSSL with OPENSSL_ia32cap from the environment"
                                       : "OpenSSL at full speed",
                        make_lines(true));

    // The second table needs OpenSSL's capability mask set before libcrypto
    // starts, hence a fresh process.
    std::fflush(stdout);
    pid_t pid = fork();
    if (pid == 0) {
        setenv("OPENSSL_ia32cap", kNoHwCaps, 1);
        std::vector<char *> args{argv[0], const_cast<char *>("--openssl-software")};
        if (g_rounds != 9)
            args.push_back(const_cast<char *>("--quick"));
        args.push_back(nullptr);
        execv("/proc/self/exe", args.data());
        _exit(127);
    }
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) < 0 || !WIFEXITED(status) ||
        WEXITSTATUS(status) == 127 || WEXITSTATUS(status) == 2) {
        std::printf("second run failed\n");
        return 2;
    }
    if (WEXITSTATUS(status) == 3)
        ++misses;
    std::printf("\n%s\n", misses == 0 ? "all targets met" : "some targets missed (marked !)");
    return 0;
}
