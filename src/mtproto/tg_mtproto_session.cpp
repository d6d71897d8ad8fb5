#include "tg_mtproto_session.h"

#include "tg_file.h"
#include "tg_mtproto_encrypted.h"
#include "tg_bytes.h"
#include "tg_mtproto_wipe.h"
#include "tg_text.h"

#include <cstdio>
#include <cstring>

namespace {

constexpr const char *kSessionHeader = "mtproto-session-v1\n";
constexpr const char *kAuthHeader = "mtproto-authorization-v1\n";
constexpr const char *kSelfTestFile = "mtproto-session-self-test.tmp";

bool ends_value(char c) { return c == '\0' || c == '\n' || c == '\r'; }

void to_hex(const uint8_t *bytes, size_t count, char *out)
{
    static constexpr char kDigits[] = "0123456789abcdef";
    for (size_t i = 0; i < count; ++i) {
        out[2 * i] = kDigits[bytes[i] >> 4];
        out[2 * i + 1] = kDigits[bytes[i] & 15];
    }
    out[2 * count] = '\0';
}

// Decimal as the C library's strtoul reads it in base 10 (leading blanks, the
// digits up to the first other character), saturating at 32 bits so that every
// platform reads the same value.
uint32_t parse_decimal(const char *text)
{
    while (*text == ' ' || *text == '\t' || *text == '\n' || *text == '\v' ||
           *text == '\f' || *text == '\r')
        ++text;
    uint64_t v = 0;
    for (; *text >= '0' && *text <= '9'; ++text) {
        v = v * 10 + static_cast<unsigned>(*text - '0');
        if (v > 0xFFFFFFFFu)
            v = 0xFFFFFFFFu;
    }
    return static_cast<uint32_t>(v);
}

bool hex_field(const char *text, const char *key, uint32_t *out)
{
    const char *v = tg_mtproto_line_value(text, key);
    return v != nullptr && tg_mtproto_parse_hex32(v, out) == 0;
}

// Fills `s` from the lines of a session or authorization text.
bool parse_record(const char *text, tg_mtproto_session *s)
{
    tg_mtproto_session r;
    tg_mtproto_session_init(&r);
    const char *dc = tg_mtproto_line_value(text, "dc_id");
    if (dc == nullptr)
        return false;
    r.dc_id = parse_decimal(dc);
    if (!hex_field(text, "auth_key_id_hi", &r.auth_key_id_hi) ||
        !hex_field(text, "auth_key_id_lo", &r.auth_key_id_lo) ||
        !hex_field(text, "server_salt_hi", &r.server_salt_hi) ||
        !hex_field(text, "server_salt_lo", &r.server_salt_lo))
        return false;
    if (const char *seq = tg_mtproto_line_value(text, "seq_no"))
        r.seq_no = parse_decimal(seq);
    if (tg_mtproto_line_value(text, "last_msg_id_hi") != nullptr &&
        !hex_field(text, "last_msg_id_hi", &r.last_msg_id_hi))
        return false;
    if (tg_mtproto_line_value(text, "last_msg_id_lo") != nullptr &&
        !hex_field(text, "last_msg_id_lo", &r.last_msg_id_lo))
        return false;
    const char *sid = tg_mtproto_line_value(text, "session_id");
    if (sid == nullptr || tg_mtproto_parse_hex_bytes(sid, r.session_id, 8) != 0)
        return false;
    *s = r;
    return true;
}

int format_record(char *out, size_t size, const char *header, const tg_mtproto_session *s)
{
    char sid[17];
    to_hex(s->session_id, 8, sid);
    return std::snprintf(out, size,
                         "%sdc_id=%lu\nauth_key_id_hi=%08lx\nauth_key_id_lo=%08lx\n"
                         "server_salt_hi=%08lx\nserver_salt_lo=%08lx\nseq_no=%lu\n"
                         "last_msg_id_hi=%08lx\nlast_msg_id_lo=%08lx\nsession_id=%s\n",
                         header, static_cast<unsigned long>(s->dc_id),
                         static_cast<unsigned long>(s->auth_key_id_hi),
                         static_cast<unsigned long>(s->auth_key_id_lo),
                         static_cast<unsigned long>(s->server_salt_hi),
                         static_cast<unsigned long>(s->server_salt_lo),
                         static_cast<unsigned long>(s->seq_no),
                         static_cast<unsigned long>(s->last_msg_id_hi),
                         static_cast<unsigned long>(s->last_msg_id_lo), sid);
}

bool bad_path(const char *path) { return path == nullptr || path[0] == '\0'; }

} // namespace

void tg_mtproto_session_init(tg_mtproto_session *s)
{
    if (s == nullptr)
        return;
    *s = tg_mtproto_session{};
    s->seq_no = 1;
}

void tg_mtproto_session_from_auth_key(tg_mtproto_session *s, uint32_t dc_id,
                                      const uint8_t auth_key[256], const uint8_t *new_nonce,
                                      const uint8_t *server_nonce,
                                      const uint8_t session_id[8])
{
    if (s == nullptr || auth_key == nullptr || new_nonce == nullptr ||
        server_nonce == nullptr || session_id == nullptr)
        return;
    tg_mtproto_session_init(s);
    s->dc_id = dc_id;
    tg_mtproto_auth_key_id(auth_key, &s->auth_key_id_hi, &s->auth_key_id_lo);
    tg_mtproto_initial_server_salt(new_nonce, server_nonce, &s->server_salt_hi,
                                   &s->server_salt_lo);
    std::memcpy(s->session_id, session_id, 8);
}

tg_mtproto_session_status tg_mtproto_session_save(const char *path,
                                                  const tg_mtproto_session *s)
{
    if (bad_path(path) || s == nullptr)
        return TG_SESSION_INVALID_ARGUMENT;
    char text[512];
    int n = format_record(text, sizeof text, kSessionHeader, s);
    if (n < 0 || static_cast<size_t>(n) >= sizeof text)
        return TG_SESSION_FILE_ERROR;
    return tg_file_write_text(path, text, static_cast<size_t>(n)) == TG_FILE_OK
               ? TG_SESSION_OK
               : TG_SESSION_FILE_ERROR;
}

tg_mtproto_session_status tg_mtproto_session_load(const char *path, tg_mtproto_session *out)
{
    if (bad_path(path) || out == nullptr)
        return TG_SESSION_INVALID_ARGUMENT;
    char text[TG_MTPROTO_SESSION_FILE_MAX + 1];
    size_t length = 0;
    if (tg_file_read_text(path, text, sizeof text, &length) != TG_FILE_OK)
        return TG_SESSION_FILE_ERROR;
    if (std::strncmp(text, kSessionHeader, std::strlen(kSessionHeader)) != 0)
        return TG_SESSION_PARSE_ERROR;
    return parse_record(text, out) ? TG_SESSION_OK : TG_SESSION_PARSE_ERROR;
}

tg_mtproto_session_status tg_mtproto_session_save_authorization(const char *path,
                                                                const tg_mtproto_session *s,
                                                                const uint8_t key[256],
                                                                int confirmed)
{
    if (bad_path(path) || s == nullptr || key == nullptr)
        return TG_SESSION_INVALID_ARGUMENT;
    if (confirmed == 0)
        return TG_SESSION_RNG_UNAVAILABLE;
    char text[TG_MTPROTO_AUTH_FILE_MAX + 1];
    tg_wipe_guard wipe_text(text, sizeof text);
    int n = format_record(text, sizeof text, kAuthHeader, s);
    if (n < 0 || static_cast<size_t>(n) + 10 + 512 + 1 >= sizeof text)
        return TG_SESSION_FILE_ERROR;
    size_t len = static_cast<size_t>(n);
    std::memcpy(text + len, "auth_key=", 9);
    to_hex(key, 256, text + len + 9);
    len += 9 + 512;
    text[len++] = '\n';
    return tg_file_write_private(path, text, len) == TG_FILE_OK ? TG_SESSION_OK
                                                                 : TG_SESSION_FILE_ERROR;
}

tg_mtproto_session_status tg_mtproto_session_load_authorization(const char *path,
                                                                tg_mtproto_session *out,
                                                                uint8_t key_out[256])
{
    if (bad_path(path) || out == nullptr || key_out == nullptr)
        return TG_SESSION_INVALID_ARGUMENT;
    char text[TG_MTPROTO_AUTH_FILE_MAX + 1];
    tg_wipe_guard wipe_text(text, sizeof text);
    size_t length = 0;
    if (tg_file_read_text(path, text, sizeof text, &length) != TG_FILE_OK)
        return TG_SESSION_FILE_ERROR;
    if (std::strncmp(text, kAuthHeader, std::strlen(kAuthHeader)) != 0)
        return TG_SESSION_PARSE_ERROR;
    tg_mtproto_session record;
    if (!parse_record(text, &record))
        return TG_SESSION_PARSE_ERROR;
    uint8_t key[256];
    tg_wipe_guard wipe_key(key, sizeof key);
    const char *hex = tg_mtproto_line_value(text, "auth_key");
    if (hex == nullptr || tg_mtproto_parse_hex_bytes(hex, key, sizeof key) != 0)
        return TG_SESSION_PARSE_ERROR;
    *out = record;
    std::memcpy(key_out, key, sizeof key);
    return TG_SESSION_OK;
}

const char *tg_mtproto_session_status_name(uint32_t status)
{
    switch (status) {
    case TG_SESSION_OK: return "ok";
    case TG_SESSION_INVALID_ARGUMENT: return "invalid-argument";
    case TG_SESSION_FILE_ERROR: return "file-error";
    case TG_SESSION_PARSE_ERROR: return "parse-error";
    case TG_SESSION_BUFFER_TOO_SMALL: return "buffer-too-small";
    case TG_SESSION_RNG_UNAVAILABLE: return "rng-unavailable";
    default: return "unknown";
    }
}

const char *tg_mtproto_line_value(const char *text, const char *key)
{
    if (text == nullptr || key == nullptr)
        return nullptr;
    size_t klen = std::strlen(key);
    for (const char *line = text; *line != '\0';) {
        if (std::strncmp(line, key, klen) == 0 && line[klen] == '=')
            return line + klen + 1;
        const char *nl = std::strchr(line, '\n');
        if (nl == nullptr)
            break;
        line = nl + 1;
    }
    return nullptr;
}

int tg_mtproto_parse_hex32(const char *text, uint32_t *out)
{
    uint8_t b[4];
    if (out == nullptr || tg_mtproto_parse_hex_bytes(text, b, 4) != 0)
        return -1;
    *out = tg_load_be32(b);
    return 0;
}

int tg_mtproto_parse_hex_bytes(const char *text, uint8_t *out, size_t count)
{
    if (text == nullptr || out == nullptr)
        return -1;
    for (size_t i = 0; i < 2 * count; ++i) {
        if (tg_text_hex_value(text[i]) < 0)
            return -1;
    }
    if (!ends_value(text[2 * count]))
        return -1;
    for (size_t i = 0; i < count; ++i)
        out[i] = static_cast<uint8_t>(tg_text_hex_value(text[2 * i]) << 4 | tg_text_hex_value(text[2 * i + 1]));
    return 0;
}

int tg_mtproto_session_self_test()
{
    tg_mtproto_session s{};
    s.dc_id = 2;
    s.auth_key_id_hi = 0x01234567;
    s.auth_key_id_lo = 0x89abcdef;
    s.server_salt_hi = 0xfedcba98;
    s.server_salt_lo = 0x76543210;
    s.seq_no = 7;
    s.last_msg_id_hi = 0x5f000000;
    s.last_msg_id_lo = 0x0000000c;
    const uint8_t sid[8] = {0x00, 0xff, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60};
    std::memcpy(s.session_id, sid, 8);
    uint8_t key[256];
    for (size_t i = 0; i < sizeof key; ++i)
        key[i] = static_cast<uint8_t>(i * 7 + 3);

    (void)tg_file_remove(kSelfTestFile);
    int result = 2;
    tg_mtproto_session back;
    uint8_t key_back[256];
    if (tg_mtproto_session_save(kSelfTestFile, &s) == TG_SESSION_OK &&
        tg_mtproto_session_load(kSelfTestFile, &back) == TG_SESSION_OK &&
        std::memcmp(&back, &s, sizeof s) == 0 && tg_file_remove(kSelfTestFile) == TG_FILE_OK &&
        tg_mtproto_session_load_authorization(kSelfTestFile, &back, key_back) ==
            TG_SESSION_FILE_ERROR &&
        tg_mtproto_session_save_authorization(kSelfTestFile, &s, key, 1) == TG_SESSION_OK &&
        tg_mtproto_session_load_authorization(kSelfTestFile, &back, key_back) ==
            TG_SESSION_OK &&
        std::memcmp(&back, &s, sizeof s) == 0 && std::memcmp(key_back, key, 256) == 0)
        result = 0;
    (void)tg_file_remove(kSelfTestFile);
    tg_mtproto_wipe(key_back, sizeof key_back);
    return result;
}
