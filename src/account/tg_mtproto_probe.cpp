#include "tg_mtproto_probe.h"

#include "tg_mtproto_auth.h"
#include "tg_mtproto_bigint.h"
#include "tg_mtproto_crypto.h"
#include "tg_mtproto_dc.h"
#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_login_api.h"
#include "tg_mtproto_login_files.h"
#include "tg_mtproto_message_id.h"
#include "tg_mtproto_rsa.h"
#include "tg_mtproto_session.h"
#include "tg_mtproto_srp.h"
#include "tg_mtproto_tl.h"
#include "tg_mtproto_transport.h"
#include "tg_mtproto_wipe.h"
#include "tg_net.h"
#include "tg_deadline.h"
#include "tg_mtproto_engine.h"
#include "tg_platform.h"
#include "tg_report.h"

#include <cstdarg>
#include <cstring>

namespace {

constexpr uint32_t kPing = 0x7abe77ec;
constexpr uint32_t kPong = 0x347773c5;
constexpr uint32_t kMsgContainer = 0x73f1f8dc;
constexpr uint32_t kBadServerSalt = 0xedab447b;


void random_or_fallback(void *p, size_t n) { (void)tg_mtproto_probe_random(p, n); }

// A pong answering our ping, alone or among the messages of a container.
bool is_our_pong(const uint8_t *data, uint32_t length, const uint8_t ping_id[8])
{
    if (length >= 20 && tg_mtproto_load_le32(data) == kPong)
        return std::memcmp(data + 12, ping_id, 8) == 0;
    if (length < 8 || tg_mtproto_load_le32(data) != kMsgContainer)
        return false;
    uint32_t count = tg_mtproto_load_le32(data + 4);
    uint32_t at = 8;
    for (uint32_t i = 0; i < count; ++i) {
        if (length - at < 16)
            return false;
        uint32_t bytes = tg_mtproto_load_le32(data + at + 12);
        if (bytes > length - at - 16)
            return false;
        const uint8_t *body = data + at + 16;
        if (bytes >= 20 && tg_mtproto_load_le32(body) == kPong &&
            std::memcmp(body + 12, ping_id, 8) == 0)
            return true;
        at += 16 + bytes;
    }
    return false;
}

int encrypted_ping(tg_mtproto_auth_context *ctx, FILE *out, const char *prefix)
{
    uint8_t ping_id[8];
    random_or_fallback(ping_id, sizeof ping_id);
    uint8_t body[12];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, body, sizeof body);
    if (tg_mtproto_tl_write_u32(&w, kPing) != TG_MTPROTO_TL_OK ||
        tg_mtproto_tl_write_raw(&w, ping_id, 8) != TG_MTPROTO_TL_OK) {
        tg_reportf(out, prefix, "ping-build-failed");
        return 2;
    }
    tg_mtproto_engine_work &work =
        ctx->work != nullptr ? *ctx->work : *tg_mtproto_engine_shared_work();
    tg_wipe_guard guard(work);
    uint32_t id[2];
    tg_net_status net = TG_NET_OK;
    switch (tg_mtproto_engine_send(ctx, &work, body, sizeof body, 16, 1, id, &net)) {
    case TG_MTPROTO_ENGINE_OK: break;
    case TG_MTPROTO_ENGINE_BUILD_FAILED: tg_reportf(out, prefix, "encrypted-ping-build-failed"); return 2;
    case TG_MTPROTO_ENGINE_FRAME_FAILED:
        tg_reportf(out, prefix, "encrypted-ping-transport-build-failed");
        return 2;
    default: tg_reportf(out, prefix, "encrypted-ping-failed (%s)", tg_mtproto_net_reason(net)); return 2;
    }
    // One reply, within one exchange's time.
    const int64_t deadline = static_cast<int64_t>(tg_platform_monotonic_ms()) +
                             int64_t{TG_MTPROTO_EXCHANGE_SECONDS} * 1000;
    switch (tg_mtproto_engine_receive(ctx, &work, deadline, &net)) {
    case TG_MTPROTO_ENGINE_OK: break;
    case TG_MTPROTO_ENGINE_DECRYPT_FAILED: tg_reportf(out, prefix, "encrypted-response-decrypt-failed"); return 2;
    case TG_MTPROTO_ENGINE_DROPPED: tg_reportf(out, prefix, "encrypted-response-refused"); return 2;
    case TG_MTPROTO_ENGINE_LATE: tg_reportf(out, prefix, "encrypted-ping-failed (timeout)"); return 2;
    default: tg_reportf(out, prefix, "encrypted-ping-failed (%s)", tg_mtproto_net_reason(net)); return 2;
    }
    const tg_mtproto_decrypted_message &message = work.message;
    uint32_t constructor = message.data_length >= 4 ? tg_mtproto_load_le32(message.data) : 0;
    tg_reportf(out, prefix, "encrypted response %lu bytes, constructor 0x%08lx",
        static_cast<unsigned long>(message.data_length), static_cast<unsigned long>(constructor));
    if (is_our_pong(message.data, message.data_length, ping_id)) {
        tg_reportf(out, prefix, "encrypted ping pong ok");
        return 0;
    }
    if (constructor == kBadServerSalt) {
        tg_reportf(out, prefix, "bad_server_salt received");
        return 2;
    }
    tg_reportf(out, prefix, "encrypted-ping-unexpected-response");
    return 2;
}

} // namespace

int tg_mtproto_req_pq_probe(const char *host, const char *port, FILE *out)
{
    static const char *const kPrefix = "mtproto req_pq probe";
    if (out == nullptr)
        return 2;
    uint8_t nonce[16];
    random_or_fallback(nonce, sizeof nonce);
    tg_mtproto_message_id id;
    tg_mtproto_client_message_id(tg_platform_local_epoch(), 4, nullptr, &id);
    uint8_t plain[64], packet[80];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, plain, sizeof plain);
    if (tg_mtproto_build_req_pq_multi(&w, id.upper, id.lower, nonce) != TG_MTPROTO_TL_OK) {
        tg_reportf(out, kPrefix, "packet-build-failed");
        return 2;
    }
    // The probe names no data centre; through an MTProxy it asks for DC 2.
    static tg_mtproto_transport transport;
    tg_net_connection c;
    char error[TG_MTPROTO_ERROR_TEXT_SIZE] = "";
    tg_net_status net = tg_mtproto_link_open(&transport, &c, host, port, 2, error);
    if (net != TG_NET_OK) {
        tg_reportf(out, kPrefix, "connect-failed (%s)", tg_mtproto_net_reason(net));
        return 2;
    }
    tg_mtproto_tl_writer t;
    tg_mtproto_tl_writer_init(&t, packet, sizeof packet);
    if (tg_mtproto_link_frame(&transport, &t, plain, w.position) != TG_MTPROTO_TL_OK) {
        tg_reportf(out, kPrefix, "transport-build-failed");
        tg_net_close(&c);
        return 2;
    }
    static uint8_t reply[1200];
    uint32_t received = 0;
    const unsigned seconds = tg_net_connect_timeout_seconds();
    net = tg_mtproto_link_send(&transport, &c, packet, t.position, error);
    if (net == TG_NET_OK)
        net = tg_mtproto_link_recv_until(
            &transport, &c, reply, sizeof reply, &received,
            static_cast<int64_t>(tg_platform_monotonic_ms()) +
                static_cast<int64_t>(seconds == 0 ? 30 : seconds) * 1000,
            error);
    tg_net_close(&c);
    tg_mtproto_wipe(&transport, sizeof transport);
    if (net != TG_NET_OK) {
        tg_reportf(out, kPrefix, "transport-failed (%s)", tg_mtproto_net_reason(net));
        return 2;
    }
    uint32_t constructor = received > 23 ? tg_mtproto_load_le32(reply + 20) : 0;
    tg_reportf(out, kPrefix, "received %lu bytes, constructor 0x%08lx",
        static_cast<unsigned long>(received), static_cast<unsigned long>(constructor));
    if (received <= 23 || constructor != TG_MTPROTO_RES_PQ)
        return 2;
    static tg_mtproto_res_pq res;
    if (tg_mtproto_parse_res_pq(reply, received, &res) != TG_MTPROTO_TL_OK ||
        !tg_mtproto_res_pq_nonce_matches(&res, nonce)) {
        tg_reportf(out, kPrefix, "resPQ-parse-failed");
        return 2;
    }
    tg_reportf(out, kPrefix, "pq-bytes %lu, fingerprints %u", static_cast<unsigned long>(res.pq_length),
        static_cast<unsigned>(res.fingerprint_count));
    for (uint32_t i = 0; i < res.fingerprint_count; ++i)
        tg_reportf(out, kPrefix, "fingerprint[%u] 0x%08lx%08lx", static_cast<unsigned>(i),
            static_cast<unsigned long>(res.fingerprints[i].high),
            static_cast<unsigned long>(res.fingerprints[i].low));
    uint32_t p = 0, q = 0;
    if (tg_mtproto_pq_factor(res.pq, res.pq_length, &p, &q) != 0) {
        tg_reportf(out, kPrefix, "pq-factor-failed");
        return 2;
    }
    tg_reportf(out, kPrefix, "p %lu q %lu", static_cast<unsigned long>(p), static_cast<unsigned long>(q));
    return 0;
}

int tg_mtproto_req_dh_probe(const char *host, const char *port, const char *dc_text, FILE *out)
{
    static const char *const kPrefix = "mtproto req_DH_params probe";
    if (out == nullptr)
        return 2;
    static tg_mtproto_auth_context ctx;
    static tg_mtproto_kx_work kx;
    int result =
        tg_mtproto_auth_key_exchange_probe(host, port, dc_text, out, kPrefix, &ctx, &kx);
    if (result == 0)
        result = encrypted_ping(&ctx, out, kPrefix);
    tg_net_close(&ctx.connection);
    tg_mtproto_wipe(&ctx, sizeof ctx);
    return result;
}

namespace {

struct self_test_module {
    const char *name;
    int (*run)();
    bool heavy; // left out of the fast driver, the only ones of the heavy driver
};

constexpr self_test_module kModules[] = {
    {"dc", tg_mtproto_dc_self_test, false},
    {"message-id", tg_mtproto_message_id_self_test, false},
    {"auth", tg_mtproto_auth_self_test, false},
    {"rsa", tg_mtproto_rsa_exchange_self_test, true},
    {"bigint", tg_mtproto_bigint_self_test, true},
    {"tl", tg_mtproto_tl_self_test, false},
    {"envelope", tg_mtproto_envelope_self_test, false},
    {"encrypted", tg_mtproto_encrypted_self_test, false},
    {"transport", tg_mtproto_transport_self_test, false},
    {"login", tg_mtproto_login_self_test, false},
    {"probe", tg_mtproto_login_files_self_test, false},
    {"crypto", tg_mtproto_crypto_self_test, false},
    {"srp", tg_mtproto_srp_self_test, true},
    {"session", tg_mtproto_session_self_test, false},
};

enum class driver { all, fast, heavy };

int run_driver(driver which, const char *final_line)
{
    for (const self_test_module &m : kModules) {
        if ((which == driver::fast && m.heavy) || (which == driver::heavy && !m.heavy))
            continue;
        if (m.run() != 0) {
            std::printf("mtproto %s self-test: failed\n", m.name);
            return 2;
        }
        std::printf("mtproto %s self-test: ok\n", m.name);
    }
    std::printf("%s\n", final_line);
    return 0;
}

} // namespace

int tg_mtproto_self_test() { return run_driver(driver::all, "mtproto self-test: ok"); }
int tg_mtproto_self_test_fast() { return run_driver(driver::fast, "mtproto fast self-test: ok"); }
int tg_mtproto_self_test_heavy()
{
    return run_driver(driver::heavy, "mtproto heavy self-test: ok");
}
