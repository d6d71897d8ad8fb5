// Linux platform layer: secure random bytes. The kernel's generator comes
// first (getrandom, then the device files); when none of it answers, an
// internal generator takes over: a pool of clocks, memory figures and
// scheduling jitter, input-event entropy and a seed file kept across runs,
// condensed by SHA-512 into a 64-byte state that is ratcheted after every use.
#include "tg_mtproto_crypto.h"
#include "tg_platform.h"
#include "tg_platform_linux_internal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/sysinfo.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

constexpr const char *kDefaultPrimary = "/dev/urandom";
constexpr const char *kDefaultSecondary = "/dev/random";
constexpr size_t kStateSize = 64;
constexpr size_t kPoolSize = 128;
constexpr size_t kSeedSize = 64;
constexpr int kJitterRounds = 64;
// Seconds from 1970-01-01 to 1978-01-01, the epoch of the date-stamp words.
constexpr int64_t kDateStampEpoch = 252460800;

bool g_use_getrandom = true;
const char *g_primary_device = kDefaultPrimary;
const char *g_secondary_device = kDefaultSecondary;

int g_clock_state = -1; // -1 not tried, 0 unavailable, 1 high-resolution clock usable
uint8_t g_state[kStateSize];
bool g_seeded = false;
bool g_seed_file_done = false;

void wipe(void *data, size_t length) { tg_platform_linux_wipe(data, length); }

// ---- pool --------------------------------------------------------------------

struct entropy_pool {
    uint8_t bytes[kPoolSize];
    size_t position;
};

void pool_mix_at(entropy_pool *pool, size_t at, uint32_t value)
{
    for (size_t i = 0; i < 4; ++i)
        pool->bytes[(at + i) % kPoolSize] ^= static_cast<uint8_t>(value >> (8 * i));
}

void pool_mix(entropy_pool *pool, uint32_t value)
{
    pool_mix_at(pool, pool->position, value);
    pool->position += 4;
}

uint32_t low_word(const void *address)
{
    return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
}

// ---- SHA-512 over a state and a tail ---------------------------------------------

// state = SHA-512(state || tail), tail at most 72 bytes.
void absorb(uint8_t state[kStateSize], const uint8_t *tail, size_t tail_length)
{
    uint8_t joined[kStateSize + 72];
    std::memcpy(joined, state, kStateSize);
    std::memcpy(joined + kStateSize, tail, tail_length);
    tg_mtproto_sha512(joined, kStateSize + tail_length, state);
    wipe(joined, sizeof joined);
}

// ---- seed file -------------------------------------------------------------------

struct seed_paths {
    char preferred[1100]; // <data dir>data/telegram-seed.bin
    char legacy[1100];    // <data dir>telegram-seed.bin
    char data_dir[1100];  // <data dir>data
};

constexpr const char *kLocalSeed = "data/telegram-seed.bin";
constexpr const char *kLocalLegacy = "telegram-seed.bin";

void make_seed_paths(seed_paths *p)
{
    const char *base = tg_platform_default_data_dir();
    std::snprintf(p->preferred, sizeof p->preferred, "%sdata/telegram-seed.bin", base);
    std::snprintf(p->legacy, sizeof p->legacy, "%stelegram-seed.bin", base);
    std::snprintf(p->data_dir, sizeof p->data_dir, "%sdata", base);
}

bool readable(const char *path)
{
    FILE *f = std::fopen(path, "rb");
    if (f == nullptr)
        return false;
    std::fclose(f);
    return true;
}

// Moves a seed file left at an older place into the data directory, or drops
// the old copies once the new place has one.
void tidy_seed_places(const seed_paths &p)
{
    if (readable(p.preferred) || readable(kLocalSeed)) {
        (void)std::remove(p.legacy);
        (void)std::remove(kLocalLegacy);
        return;
    }
    (void)tg_platform_make_dir("data");
    (void)tg_platform_make_dir(p.data_dir);
    if (std::rename(p.legacy, p.preferred) != 0)
        (void)std::rename(kLocalLegacy, kLocalSeed);
}

// Up to 64 bytes of the seed file; 0 when there is none.
size_t read_seed(uint8_t seed[kSeedSize])
{
    seed_paths p;
    make_seed_paths(&p);
    tidy_seed_places(p);
    FILE *f = std::fopen(p.preferred, "rb");
    if (f == nullptr)
        f = std::fopen(kLocalSeed, "rb");
    if (f == nullptr)
        return 0;
    size_t n = std::fread(seed, 1, kSeedSize, f);
    std::fclose(f);
    return n;
}

// Replaces the seed file (owner-only, atomically); failures are silent.
void write_seed(const uint8_t seed[kSeedSize])
{
    seed_paths p;
    make_seed_paths(&p);
    tidy_seed_places(p);
    const char *places[] = {p.preferred, kLocalSeed};
    for (const char *path : places) {
        char temp[1200];
        FILE *f = tg_platform_create_temp_beside(path, 1, temp, sizeof temp);
        if (f == nullptr)
            continue;
        bool ok = std::fwrite(seed, 1, kSeedSize, f) == kSeedSize;
        ok = tg_platform_sync_stream(f) == 0 && ok;
        ok = std::fclose(f) == 0 && ok;
        if (ok && std::rename(temp, path) == 0)
            return;
        (void)std::remove(temp);
    }
}

// ---- gathering -------------------------------------------------------------------

void mix_system_figures(entropy_pool *pool)
{
    struct sysinfo info;
    std::memset(&info, 0, sizeof info);
    if (sysinfo(&info) != 0)
        std::memset(&info, 0, sizeof info);
    uint64_t unit = info.mem_unit != 0 ? info.mem_unit : 1;
    pool_mix(pool, static_cast<uint32_t>(static_cast<uint64_t>(info.freeram) * unit));
    pool_mix(pool, static_cast<uint32_t>(static_cast<uint64_t>(info.bufferram) * unit));
    pool_mix(pool, static_cast<uint32_t>(static_cast<uint64_t>(info.freeswap) * unit));
    pool_mix(pool, static_cast<uint32_t>(time(nullptr)));
    pool_mix(pool, static_cast<uint32_t>(clock()));
    // The local date as days since 1978, minutes of the day and 1/50 s ticks.
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    time_t seconds = now.tv_sec;
    tm local{};
    int64_t offset = localtime_r(&seconds, &local) != nullptr ? local.tm_gmtoff : 0;
    int64_t since = static_cast<int64_t>(now.tv_sec) + offset - kDateStampEpoch;
    if (since < 0)
        since = 0;
    pool_mix(pool, static_cast<uint32_t>(since / 86400));
    pool_mix(pool, static_cast<uint32_t>((since % 86400) / 60));
    pool_mix(pool, static_cast<uint32_t>((since % 60) * 50 + now.tv_nsec / 20000000));
}

void mix_jitter(entropy_pool *pool)
{
    volatile uint32_t j = 1;
    for (int i = 0; i < kJitterRounds; ++i) {
        timeval tv{};
        if (gettimeofday(&tv, nullptr) == 0) {
            pool_mix(pool, static_cast<uint32_t>(tv.tv_sec));
            pool_mix(pool, static_cast<uint32_t>(tv.tv_usec));
        }
        if (g_clock_state == 1) {
            timespec ts{};
            clock_gettime(CLOCK_MONOTONIC_RAW, &ts);
            uint64_t ns = static_cast<uint64_t>(ts.tv_sec) * 1000000000u +
                          static_cast<uint64_t>(ts.tv_nsec);
            pool_mix(pool, static_cast<uint32_t>(ns));
            pool_mix(pool, static_cast<uint32_t>(ns >> 32));
            pool_mix(pool, tg_platform_linux_time_base());
        }
        // A data-dependent spin: its length, and so the next readings, vary.
        uint32_t k = 0;
        while (j % 64 != 0 && k < j % 64) {
            k += 1;
            j = 4 * j + (j + 0x9E3779B9u) + static_cast<uint32_t>(i);
        }
    }
}

// The internal generator: fills `length` bytes of `out`.
void fallback_generate(uint8_t *out, size_t length)
{
    if (g_clock_state == -1) {
        timespec ts{};
        g_clock_state = clock_gettime(CLOCK_MONOTONIC_RAW, &ts) == 0 ? 1 : 0;
    }
    entropy_pool pool;
    std::memset(&pool, 0, sizeof pool);
    uint8_t digest[kStateSize];
    pool_mix_at(&pool, 0, low_word(&pool));
    pool_mix_at(&pool, 4, low_word(&pool.position));
    pool_mix_at(&pool, 8, low_word(digest));
    pool.position = 12;
    mix_system_figures(&pool);
    mix_jitter(&pool);
    tg_mtproto_sha512(pool.bytes, kPoolSize, digest);

    if (!g_seeded) {
        std::memcpy(g_state, digest, kStateSize);
        g_seeded = true;
    }
    absorb(g_state, digest, kStateSize);

    bool rewrite_seed = false;
    if (!g_seed_file_done) {
        g_seed_file_done = true;
        rewrite_seed = true;
        uint8_t seed[kSeedSize];
        size_t n = read_seed(seed);
        if (n > 0)
            absorb(g_state, seed, n);
        wipe(seed, sizeof seed);
    }

    uint32_t ring[16];
    uint32_t ring_position = 0;
    tg_platform_linux_entropy_ring(ring, &ring_position);
    uint8_t events[68];
    for (size_t w = 0; w < 16; ++w)
        for (size_t b = 0; b < 4; ++b)
            events[4 * w + b] = static_cast<uint8_t>(ring[w] >> (24 - 8 * b));
    for (size_t b = 0; b < 4; ++b)
        events[64 + b] = static_cast<uint8_t>(ring_position >> (24 - 8 * b));
    // state || ring (64) || counter (4): 132 bytes.
    uint8_t joined[kStateSize + sizeof events];
    std::memcpy(joined, g_state, kStateSize);
    std::memcpy(joined + kStateSize, events, sizeof events);
    tg_mtproto_sha512(joined, sizeof joined, g_state);
    wipe(joined, sizeof joined);
    wipe(events, sizeof events);
    wipe(ring, sizeof ring);

    uint8_t block[kStateSize];
    size_t done = 0;
    for (uint64_t counter = 0; done < length; ++counter) {
        uint8_t input[kStateSize + 8];
        std::memcpy(input, g_state, kStateSize);
        for (size_t b = 0; b < 8; ++b)
            input[kStateSize + b] = static_cast<uint8_t>(counter >> (8 * b));
        tg_mtproto_sha512(input, sizeof input, block);
        wipe(input, sizeof input);
        size_t take = length - done < kStateSize ? length - done : kStateSize;
        std::memcpy(out + done, block, take);
        done += take;
    }
    const uint8_t ratchet = 0x01;
    absorb(g_state, &ratchet, 1);
    wipe(digest, sizeof digest);
    wipe(block, sizeof block);
    wipe(&pool, sizeof pool);

    if (rewrite_seed) {
        uint8_t fresh[kSeedSize];
        fallback_generate(fresh, sizeof fresh); // the seed file is done: no recursion
        write_seed(fresh);
        wipe(fresh, sizeof fresh);
    }
}

bool kernel_random(uint8_t *out, size_t length)
{
    size_t done = 0;
    while (done < length) {
        ssize_t n = getrandom(out + done, length - done, 0);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return false;
    }
    return true;
}

bool device_random(uint8_t *out, size_t length)
{
    int fd = open(g_primary_device, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        fd = open(g_secondary_device, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    size_t done = 0;
    while (done < length) {
        ssize_t n = read(fd, out + done, length - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        close(fd);
        return false;
    }
    close(fd);
    return true;
}

} // namespace

int tg_platform_random_bytes(void *buffer, size_t length)
{
    if (buffer == nullptr)
        return 0;
    if (length == 0)
        return 1;
    uint8_t *out = static_cast<uint8_t *>(buffer);
    if (g_use_getrandom && kernel_random(out, length))
        return 1;
    if (device_random(out, length))
        return 1;
    fallback_generate(out, length); // always the whole buffer, from its start
    return 1;
}

void tg_platform_entropy_set_sources(int use_getrandom, const char *primary_device,
                                     const char *secondary_device)
{
    g_use_getrandom = use_getrandom != 0;
    g_primary_device = primary_device != nullptr ? primary_device : kDefaultPrimary;
    g_secondary_device = secondary_device != nullptr ? secondary_device : kDefaultSecondary;
}
