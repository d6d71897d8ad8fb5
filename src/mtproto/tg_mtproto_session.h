// The session record carried by the protocol layers and its two text files:
// the session file (record only) and the authorization file (record plus the
// 256-byte authorization key).
#pragma once

#include <cstddef>
#include <cstdint>

struct tg_mtproto_session {
    uint32_t dc_id;
    uint32_t auth_key_id_hi;
    uint32_t auth_key_id_lo;
    uint32_t server_salt_hi;
    uint32_t server_salt_lo;
    uint32_t seq_no;
    uint32_t last_msg_id_hi;
    uint32_t last_msg_id_lo;
    uint8_t session_id[8];
};
static_assert(sizeof(tg_mtproto_session) == 40, "session record layout");

enum tg_mtproto_session_status : unsigned {
    TG_SESSION_OK = 0,
    TG_SESSION_INVALID_ARGUMENT = 1,
    TG_SESSION_FILE_ERROR = 2,
    TG_SESSION_PARSE_ERROR = 3,
    TG_SESSION_BUFFER_TOO_SMALL = 4,
    TG_SESSION_RNG_UNAVAILABLE = 5,
};

constexpr size_t TG_MTPROTO_AUTH_KEY_SIZE = 256;
constexpr size_t TG_MTPROTO_SESSION_FILE_MAX = 511;
constexpr size_t TG_MTPROTO_AUTH_FILE_MAX = 1151;

// All fields 0 except seq_no = 1. Null is ignored.
void tg_mtproto_session_init(tg_mtproto_session *s);

// A fresh record for a new authorization key: auth_key_id from the key, the
// initial salt from the two nonces, seq_no 1, no last message id. Does nothing
// when any pointer is null.
void tg_mtproto_session_from_auth_key(tg_mtproto_session *s, uint32_t dc_id,
                                      const uint8_t auth_key[256], const uint8_t *new_nonce,
                                      const uint8_t *server_nonce,
                                      const uint8_t session_id[8]);

[[nodiscard]] tg_mtproto_session_status tg_mtproto_session_save(const char *path,
                                                                const tg_mtproto_session *s);
[[nodiscard]] tg_mtproto_session_status tg_mtproto_session_load(const char *path,
                                                                tg_mtproto_session *out);

// The authorization file holds the key: it is written owner-only (0600) and
// replaced atomically. `confirmed` 0 writes nothing and gives rng-unavailable.
[[nodiscard]] tg_mtproto_session_status
tg_mtproto_session_save_authorization(const char *path, const tg_mtproto_session *s,
                                      const uint8_t key[256], int confirmed);
[[nodiscard]] tg_mtproto_session_status
tg_mtproto_session_load_authorization(const char *path, tg_mtproto_session *out,
                                      uint8_t key_out[256]);

const char *tg_mtproto_session_status_name(uint32_t status);

// The value of the first line "key=value" of `text`, or null.
const char *tg_mtproto_line_value(const char *text, const char *key);
// Exactly 8 hex digits (one big-endian number) followed by the end of the text,
// a line feed or a carriage return. 0 on success, -1 otherwise.
[[nodiscard]] int tg_mtproto_parse_hex32(const char *text, uint32_t *out);
// Exactly 2 * count hex digits, same termination rule. 0 or -1.
[[nodiscard]] int tg_mtproto_parse_hex_bytes(const char *text, uint8_t *out, size_t count);

// 0 pass, 2 fail. Uses the scratch file "mtproto-session-self-test.tmp".
int tg_mtproto_session_self_test();
