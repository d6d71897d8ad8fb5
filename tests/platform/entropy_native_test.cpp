#include "tg_platform.h"
#include "child_process.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <sys/stat.h>

namespace {

std::string hex(const uint8_t *data, size_t length)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < length; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

void put_file(const std::string &path, const std::string &content)
{
    std::ofstream(path, std::ios::binary) << content;
}

std::string file_hex(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return hex(reinterpret_cast<const uint8_t *>(s.data()), s.size());
}

// A scratch home: the data directory lives under xdg/, the current directory is cwd/.
struct scratch {
    kw_tempdir tmp;
    std::string xdg = tmp.path + "/xdg";
    std::string cwd = tmp.path + "/cwd";
    std::string data = xdg + "/kettlewire/";
    scratch()
    {
        mkdir(xdg.c_str(), 0700);
        mkdir(cwd.c_str(), 0700);
    }
    // In the child: point the data directory and the current directory here.
    void enter() const
    {
        setenv("XDG_DATA_HOME", xdg.c_str(), 1);
        if (chdir(cwd.c_str()) != 0)
            _exit(3);
    }
};

// Two draws of `length` bytes in a fresh process, as hex joined by '|'.
std::string two_draws(const scratch &s, int use_getrandom, const char *primary,
                      const char *secondary, size_t length = 32)
{
    return run_child([&](int) {
               s.enter();
               tg_platform_entropy_set_sources(use_getrandom, primary, secondary);
               uint8_t a[256];
               uint8_t b[256];
               std::memset(a, 0xEE, sizeof a);
               std::memset(b, 0xEE, sizeof b);
               if (tg_platform_random_bytes(a, length) != 1 ||
                   tg_platform_random_bytes(b, length) != 1)
                   return std::string("failed");
               // Nothing may be written past the requested length.
               for (size_t i = length; i < sizeof a; ++i)
                   if (a[i] != 0xEE || b[i] != 0xEE)
                       return std::string("overrun");
               return hex(a, length) + "|" + hex(b, length);
           })
        .report;
}

TEST(Entropy, NullAndEmpty)
{
    uint8_t byte = 0x5A;
    EXPECT_EQ(tg_platform_random_bytes(nullptr, 16), 0);
    EXPECT_EQ(tg_platform_random_bytes(nullptr, 0), 0);
    EXPECT_EQ(tg_platform_random_bytes(&byte, 0), 1);
    EXPECT_EQ(byte, 0x5A);
}

// Which source answers: the devices are read in order, a device that delivers
// less than asked hands the whole buffer to the internal generator.
TEST(Entropy, SourceOrder)
{
    scratch s;
    std::string known(40, '\0');
    for (size_t i = 0; i < known.size(); ++i)
        known[i] = static_cast<char>(i * 7 + 1);
    std::string known_hex = file_hex((put_file(s.tmp.file("known"), known), s.tmp.file("known")));
    put_file(s.tmp.file("short"), known.substr(0, 10));
    put_file(s.tmp.file("empty"), "");
    std::string missing = s.tmp.file("missing");
    std::string first32 = known_hex.substr(0, 64);

    struct Case {
        const char *name;
        std::string primary, secondary;
        bool from_file; // else: the internal generator
    } cases[] = {
        {"primary device", s.tmp.file("known"), missing, true},
        {"secondary device", missing, s.tmp.file("known"), true},
        {"empty device", s.tmp.file("empty"), s.tmp.file("known"), false},
        {"short device", s.tmp.file("short"), s.tmp.file("known"), false},
        {"no device", missing, missing, false},
    };
    for (const Case &c : cases) {
        std::string draws = two_draws(s, 0, c.primary.c_str(), c.secondary.c_str());
        ASSERT_EQ(draws.size(), 129u) << c.name << ": " << draws;
        std::string a = draws.substr(0, 64), b = draws.substr(65);
        if (c.from_file) {
            EXPECT_EQ(a, first32) << c.name;
            EXPECT_EQ(b, first32) << c.name;
        } else {
            EXPECT_NE(a, b) << c.name;
            EXPECT_NE(a.substr(0, 20), first32.substr(0, 20)) << c.name;
            EXPECT_NE(a, std::string(64, '0')) << c.name;
        }
    }
    // The system source itself.
    std::string draws = two_draws(s, 1, nullptr, nullptr);
    ASSERT_EQ(draws.size(), 129u);
    EXPECT_NE(draws.substr(0, 64), draws.substr(65));
}

TEST(Entropy, InternalGeneratorLengths)
{
    scratch s;
    std::string missing = s.tmp.file("missing");
    const size_t lengths[] = {1, 63, 64, 65, 200, 256};
    for (size_t length : lengths) {
        std::string draws = two_draws(s, 0, missing.c_str(), missing.c_str(), length);
        ASSERT_EQ(draws.size(), 4 * length + 1) << length << ": " << draws;
        if (length >= 8) {
            EXPECT_NE(draws.substr(0, 2 * length), draws.substr(2 * length + 1)) << length;
        }
        if (length > 64) { // block 2 is not a copy of block 1
            EXPECT_NE(draws.substr(0, 126), draws.substr(128, 126)) << length;
        }
    }
}

// The seed file: created with 64 bytes, owner-only, refreshed by every process
// that falls back, and moved from the older places.
TEST(Entropy, SeedFile)
{
    std::string missing = "/nonexistent/kettlewire-device";
    struct Case {
        const char *name;
        bool legacy_in_data_dir;
        bool legacy_in_cwd;
        bool seed_in_cwd_data;
        bool existing;
    } cases[] = {
        {"fresh", false, false, false, false},
        {"rewritten", false, false, false, true},
        {"legacy in data dir moved", true, false, false, false},
        {"legacy in current dir moved", false, true, false, false},
        {"legacy dropped beside new", true, true, false, true},
        {"current dir data copy used", false, false, true, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        scratch s;
        mkdir(s.data.c_str(), 0700);
        std::string seed = s.data + "data/telegram-seed.bin";
        std::string old_seed(64, 'S');
        if (c.existing) {
            mkdir((s.data + "data").c_str(), 0700);
            put_file(seed, old_seed);
        }
        if (c.legacy_in_data_dir)
            put_file(s.data + "telegram-seed.bin", old_seed);
        if (c.legacy_in_cwd)
            put_file(s.cwd + "/telegram-seed.bin", old_seed);
        if (c.seed_in_cwd_data) {
            mkdir((s.cwd + "/data").c_str(), 0700);
            put_file(s.cwd + "/data/telegram-seed.bin", old_seed);
        }
        std::string draws = two_draws(s, 0, missing.c_str(), missing.c_str());
        ASSERT_EQ(draws.size(), 129u) << draws;
        // A copy found in the current directory's data folder (and none in the
        // data directory) is read and refreshed where it is.
        std::string written = c.seed_in_cwd_data ? s.cwd + "/data/telegram-seed.bin" : seed;
        std::string now = file_hex(written);
        EXPECT_EQ(now.size(), 128u);
        EXPECT_NE(now, file_hex((put_file(s.tmp.file("old"), old_seed), s.tmp.file("old"))));
        struct stat st;
        ASSERT_EQ(stat(written.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        EXPECT_NE(access((s.data + "telegram-seed.bin").c_str(), F_OK), 0);
        EXPECT_NE(access((s.cwd + "/telegram-seed.bin").c_str(), F_OK), 0);
    }
}

// Every process that falls back leaves a new seed for the next one.
TEST(Entropy, SeedChangesEachRun)
{
    scratch s;
    std::string missing = s.tmp.file("missing");
    std::string seed = s.data + "data/telegram-seed.bin";
    std::string seen[3];
    for (std::string &v : seen) {
        ASSERT_EQ(two_draws(s, 0, missing.c_str(), missing.c_str()).size(), 129u);
        v = file_hex(seed);
        EXPECT_EQ(v.size(), 128u);
    }
    EXPECT_NE(seen[0], seen[1]);
    EXPECT_NE(seen[1], seen[2]);
}

} // namespace
