// Session and authorization file loaders and their line/hex helpers. The first
// byte picks the target; for the loaders the rest is written to a file in a
// scratch directory first. A file that loads must save and load again to the
// same record and key; the helpers are checked against a plain re-reading of
// the text.
#include "fuzz_support.h"

#include "tg_text.h"

#include "tg_mtproto_session.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <unistd.h>

namespace {

std::string g_dir;

std::string scratch(const char *name) { return g_dir + "/" + name; }

bool write_file(const std::string &path, const uint8_t *data, size_t size)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (f == nullptr)
        return false;
    bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

void fuzz_session_file(const uint8_t *data, size_t size)
{
    const std::string path = scratch("session.txt");
    KW_FUZZ_CHECK(write_file(path, data, size));
    tg_mtproto_session s;
    tg_mtproto_session_status st = tg_mtproto_session_load(path.c_str(), &s);
    if (size > TG_MTPROTO_SESSION_FILE_MAX)
        KW_FUZZ_CHECK(st == TG_SESSION_FILE_ERROR);
    if (st != TG_SESSION_OK) {
        KW_FUZZ_CHECK(st == TG_SESSION_FILE_ERROR || st == TG_SESSION_PARSE_ERROR);
        return;
    }
    const std::string again = scratch("session-again.txt");
    KW_FUZZ_CHECK(tg_mtproto_session_save(again.c_str(), &s) == TG_SESSION_OK);
    tg_mtproto_session back;
    KW_FUZZ_CHECK(tg_mtproto_session_load(again.c_str(), &back) == TG_SESSION_OK);
    KW_FUZZ_CHECK(std::memcmp(&back, &s, sizeof s) == 0);
}

void fuzz_authorization_file(const uint8_t *data, size_t size)
{
    const std::string path = scratch("auth.bin");
    KW_FUZZ_CHECK(write_file(path, data, size));
    tg_mtproto_session s;
    uint8_t key[256];
    tg_mtproto_session_status st = tg_mtproto_session_load_authorization(path.c_str(), &s, key);
    if (size > TG_MTPROTO_AUTH_FILE_MAX)
        KW_FUZZ_CHECK(st == TG_SESSION_FILE_ERROR);
    if (st != TG_SESSION_OK) {
        KW_FUZZ_CHECK(st == TG_SESSION_FILE_ERROR || st == TG_SESSION_PARSE_ERROR);
        return;
    }
    const std::string again = scratch("auth-again.bin");
    KW_FUZZ_CHECK(tg_mtproto_session_save_authorization(again.c_str(), &s, key, 1) ==
                  TG_SESSION_OK);
    tg_mtproto_session back;
    uint8_t key_back[256];
    KW_FUZZ_CHECK(tg_mtproto_session_load_authorization(again.c_str(), &back, key_back) ==
                  TG_SESSION_OK);
    KW_FUZZ_CHECK(std::memcmp(&back, &s, sizeof s) == 0);
    KW_FUZZ_CHECK(std::memcmp(key_back, key, sizeof key) == 0);
}

// What parse_hex_bytes must do, written out plainly.
bool expect_hex(const char *text, size_t count, uint8_t *out)
{
    for (size_t i = 0; i < 2 * count; ++i) {
        if (tg_text_hex_value(text[i]) < 0)
            return false;
    }
    char end = text[2 * count];
    if (end != '\0' && end != '\n' && end != '\r')
        return false;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(tg_text_hex_value(text[2 * i]) * 16 + tg_text_hex_value(text[2 * i + 1]));
    return true;
}

void fuzz_helpers(uint8_t selector, const uint8_t *data, size_t size)
{
    static constexpr const char *kKeys[] = {"dc_id", "auth_key", "session_id", "seq_no", "a",
                                            ""};
    const std::string text(reinterpret_cast<const char *>(data), size); // stops at a NUL in c_str()
    const char *t = text.c_str();
    const char *key = kKeys[selector % (sizeof kKeys / sizeof *kKeys)];
    const size_t klen = std::strlen(key);

    // First line (up to the first NUL) that starts with "key=".
    const char *expected = nullptr;
    for (const char *line = t; expected == nullptr;) {
        if (std::strncmp(line, key, klen) == 0 && line[klen] == '=')
            expected = line + klen + 1;
        const char *nl = std::strchr(line, '\n');
        if (nl == nullptr)
            break;
        line = nl + 1;
    }
    KW_FUZZ_CHECK(tg_mtproto_line_value(t, key) == expected);

    const char *value = expected != nullptr ? expected : t;
    uint8_t want[4];
    uint32_t v = 0x12345678;
    const bool ok32 = expect_hex(value, 4, want);
    KW_FUZZ_CHECK((tg_mtproto_parse_hex32(value, &v) == 0) == ok32);
    if (ok32)
        KW_FUZZ_CHECK(v == (uint32_t{want[0]} << 24 | uint32_t{want[1]} << 16 |
                            uint32_t{want[2]} << 8 | want[3]));

    const size_t count = (selector >> 3) % 20u;
    uint8_t out[20 + 8], ref[20];
    std::memset(out, 0xa5, sizeof out);
    const bool ok = expect_hex(value, count, ref);
    KW_FUZZ_CHECK((tg_mtproto_parse_hex_bytes(value, out, count) == 0) == ok);
    if (ok)
        KW_FUZZ_CHECK(std::memcmp(out, ref, count) == 0);
    for (size_t i = ok ? count : 0; i < sizeof out; ++i)
        KW_FUZZ_CHECK(out[i] == 0xa5);
}

void remove_scratch()
{
    for (const char *name : {"session.txt", "session-again.txt", "auth.bin", "auth-again.bin"})
        (void)std::remove(scratch(name).c_str());
    (void)rmdir(g_dir.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    char tmpl[] = "/tmp/kwfuzz-session-XXXXXX";
    const char *dir = mkdtemp(tmpl);
    KW_FUZZ_CHECK(dir != nullptr);
    g_dir = dir;
    std::atexit(remove_scratch);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 4096)
        return 0;
    const uint8_t selector = data[0];
    switch (selector % 3u) {
    case 0: fuzz_session_file(data + 1, size - 1); break;
    case 1: fuzz_authorization_file(data + 1, size - 1); break;
    default: fuzz_helpers(static_cast<uint8_t>(selector / 3u), data + 1, size - 1); break;
    }
    return 0;
}
