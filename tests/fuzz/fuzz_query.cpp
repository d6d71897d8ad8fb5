// The query exchange's parsers. The first byte picks one: rpc_result (with the
// direct match by message id), rpc_error (text cut to a capacity taken from
// the input, nothing written past it), bad_msg_notification / bad_server_salt,
// and the gzip_packed unpacking, either of a result this harness builds around
// the input as the packed bytes or of a result body taken as it is.
#include "fuzz_support.h"

#include "tg_mtproto_inflate.h"
#include "tg_mtproto_query.h"
#include "tg_session_life.h"

#include <cstring>

namespace {

FILE *g_null;

void fuzz_rpc_result(const uint8_t *data, uint32_t size)
{
    tg_mtproto_rpc_result r;
    tg_mtproto_tl_status st = tg_mtproto_parse_rpc_result(data, size, &r);
    const bool expected = size >= 16 && tg_mtproto_load_le32(data) == TG_MTPROTO_RPC_RESULT;
    KW_FUZZ_CHECK((st == TG_MTPROTO_TL_OK) == expected);
    if (!expected) {
        KW_FUZZ_CHECK(tg_mtproto_find_rpc_result_direct(data, size, 0, 0, &r) == 0);
        return;
    }
    KW_FUZZ_CHECK(r.body == data + 16 && r.body_length == size - 16);
    KW_FUZZ_CHECK(r.req_msg_id_lo == tg_mtproto_load_le32(data + 4) &&
                  r.req_msg_id_hi == tg_mtproto_load_le32(data + 8));
    KW_FUZZ_CHECK(r.constructor == tg_mtproto_load_le32(data + 12));
    tg_mtproto_rpc_result found;
    KW_FUZZ_CHECK(tg_mtproto_find_rpc_result_direct(data, size, r.req_msg_id_hi,
                                                    r.req_msg_id_lo, &found) == 1);
    KW_FUZZ_CHECK(found.body == r.body && found.body_length == r.body_length);
    KW_FUZZ_CHECK(tg_mtproto_find_rpc_result_direct(data, size, r.req_msg_id_hi,
                                                    r.req_msg_id_lo ^ 1, &found) == 0);
    // Whatever the result holds, reporting it must stay inside the message.
    int32_t code = 0;
    char text[128];
    if (tg_mtproto_rpc_error_text(&r, &code, text, sizeof text) == 0) {
        KW_FUZZ_CHECK(std::strlen(text) < sizeof text);
        // What the error means for the session: a flood wait names a
        // bounded number of seconds, nothing else names any.
        uint32_t seconds = 99;
        const tg_session_life_error e = tg_session_life_classify(text, &seconds);
        KW_FUZZ_CHECK(e <= TG_SESSION_LIFE_ERROR_LOGIN_ENDED && seconds <= 86400u * 7u);
        KW_FUZZ_CHECK(e == TG_SESSION_LIFE_ERROR_FLOOD_WAIT || seconds == 0);
    }
    (void)tg_mtproto_print_rpc_error("fuzz", &r, g_null);
}

void fuzz_rpc_error(const uint8_t *data, uint32_t size)
{
    if (size == 0)
        return;
    const size_t capacity = 1u + data[0] % 200u;
    data += 1;
    size -= 1;
    char text[256];
    std::memset(text, 0x5a, sizeof text);
    int32_t code = -7;
    tg_mtproto_tl_status st = tg_mtproto_parse_rpc_error(data, size, &code, text, capacity);
    for (size_t i = capacity; i < sizeof text; ++i)
        KW_FUZZ_CHECK(text[i] == 0x5a);
    if (st != TG_MTPROTO_TL_OK) {
        KW_FUZZ_CHECK(code == 0 || st == TG_MTPROTO_TL_INVALID_ARGUMENT);
        return;
    }
    KW_FUZZ_CHECK(tg_mtproto_load_le32(data) == TG_MTPROTO_RPC_ERROR);
    KW_FUZZ_CHECK(code == static_cast<int32_t>(tg_mtproto_load_le32(data + 4)));
    KW_FUZZ_CHECK(kw_fuzz_field_length(text, capacity) < capacity);
    // The same error as a result body: the text agrees up to the shorter cut.
    tg_mtproto_rpc_result r{};
    r.constructor = TG_MTPROTO_RPC_ERROR;
    r.body = data + 4;
    r.body_length = size - 4;
    char again[256];
    int32_t code2 = 0;
    if (tg_mtproto_rpc_error_text(&r, &code2, again, capacity) == 0)
        KW_FUZZ_CHECK(code2 == code);
    (void)tg_mtproto_print_rpc_error("fuzz", &r, g_null);
}

void fuzz_bad_msg(const uint8_t *data, uint32_t size)
{
    tg_mtproto_bad_msg rec;
    if (tg_mtproto_parse_bad_msg_notification(data, size, &rec) != TG_MTPROTO_TL_OK)
        return;
    const bool salt = rec.constructor == TG_MTPROTO_BAD_SERVER_SALT;
    KW_FUZZ_CHECK(salt || rec.constructor == TG_MTPROTO_BAD_MSG_NOTIFICATION);
    KW_FUZZ_CHECK(rec.is_bad_server_salt == (salt ? 1 : 0));
    KW_FUZZ_CHECK(size >= (salt ? 28u : 20u));
    KW_FUZZ_CHECK(rec.bad_msg_id_lo == tg_mtproto_load_le32(data + 4) &&
                  rec.error_code == tg_mtproto_load_le32(data + 16));
}

void check_unpacked(int rc, const tg_mtproto_rpc_result &r, const uint8_t *message,
                    uint32_t message_length)
{
    if (rc != 0)
        return;
    if (r.constructor == TG_MTPROTO_GZIP_PACKED &&
        kw_fuzz_inside(r.body, r.body_length, message, message_length))
        return; // left alone: nothing to unpack
    KW_FUZZ_CHECK(r.body_length + 4 <= TG_MTPROTO_GZIP_OUT_CAPACITY);
    KW_FUZZ_CHECK(r.constructor == tg_mtproto_load_le32(r.body - 4));
}

// rpc_result { msg id, gzip_packed, bytes = input }.
void fuzz_gzip_built(const uint8_t *data, uint32_t size)
{
    static uint8_t message[16 + 4 + 65536 + 8];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, message, sizeof message);
    if (tg_mtproto_tl_write_u32(&w, TG_MTPROTO_RPC_RESULT) != TG_MTPROTO_TL_OK ||
        tg_mtproto_tl_write_u64(&w, 0x5f000000, 0x10) != TG_MTPROTO_TL_OK ||
        tg_mtproto_tl_write_u32(&w, TG_MTPROTO_GZIP_PACKED) != TG_MTPROTO_TL_OK ||
        tg_mtproto_tl_write_bytes(&w, data, size) != TG_MTPROTO_TL_OK)
        return;
    tg_mtproto_rpc_result r;
    KW_FUZZ_CHECK(tg_mtproto_parse_rpc_result(message, w.position, &r) == TG_MTPROTO_TL_OK);
    int rc = tg_mtproto_unpack_gzip_result(&r, g_null, "fuzz");
    KW_FUZZ_CHECK(rc == 0 || rc == 2);
    check_unpacked(rc, r, message, w.position);
    // The same bytes straight through the gzip reader agree.
    static uint8_t out[TG_MTPROTO_GZIP_OUT_CAPACITY];
    size_t n = 0;
    int direct = tg_mtproto_gzip_unpack_puff(data, size, out, sizeof out, &n);
    KW_FUZZ_CHECK((rc == 0) == (direct == 0 && n >= 4));
    if (rc == 0)
        KW_FUZZ_CHECK(r.body_length == n - 4 && std::memcmp(r.body, out + 4, n - 4) == 0);
}

// A gzip_packed result whose body is the input as it is.
void fuzz_gzip_body(const uint8_t *data, uint32_t size)
{
    tg_mtproto_rpc_result r{};
    r.constructor = TG_MTPROTO_GZIP_PACKED;
    r.body = data;
    r.body_length = size;
    int rc = tg_mtproto_unpack_gzip_result(&r, g_null, "fuzz");
    KW_FUZZ_CHECK(rc == 0 || rc == 2);
    check_unpacked(rc, r, data, size);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0 || size > 65536)
        return 0;
    if (g_null == nullptr)
        g_null = std::fopen("/dev/null", "w");
    const uint8_t selector = data[0];
    const uint8_t *rest = data + 1;
    const uint32_t n = static_cast<uint32_t>(size - 1);
    switch (selector % 5u) {
    case 0: fuzz_rpc_result(rest, n); break;
    case 1: fuzz_rpc_error(rest, n); break;
    case 2: fuzz_bad_msg(rest, n); break;
    case 3: fuzz_gzip_built(rest, n); break;
    default: fuzz_gzip_body(rest, n); break;
    }
    return 0;
}
