/*
 * Runs the client side of the MTProto authorisation-key exchange over plain messages, and holds
 * the builders, parsers and checks that each step uses. run_exchange chains five steps through one
 * kx_run. begin draws the secrets, and ask_for_pq sends req_pq_multi and factors pq.
 * ask_for_dh_params sends the RSA-padded inner data and decrypts the server's Diffie-Hellman
 * parameters, agree_on_key computes g_b and the shared key and checks dh_gen_ok, and open_session
 * derives the session and its clock. Each step returns 0 to go on, or the 2 of fail, which has
 * already closed the connection and reset the context; the work area holding every secret is wiped
 * however the exchange ends.
 */
#include "tg_mtproto_auth.h"

#include "tg_mtproto_bigint.h"
#include "tg_mtproto_crypto.h"
#include "tg_mtproto_dc.h"
#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_message_id.h"
#include "tg_mtproto_transport.h"
#include "tg_mtproto_wipe.h"
#include "tg_deadline.h"
#include "tg_platform.h"
#include "tg_report.h"

#include <cstdarg>
#include <cstring>

// The modulus of every exponentiation in this file; check_dh_params accepts a server prime only
// when it equals these 256 bytes exactly.
const uint8_t tg_known_dh_prime[256] = {
    0xc7, 0x1c, 0xae, 0xb9, 0xc6, 0xb1, 0xc9, 0x04, 0x8e, 0x6c, 0x52, 0x2f, 0x70, 0xf1, 0x3f, 0x73,
    0x98, 0x0d, 0x40, 0x23, 0x8e, 0x3e, 0x21, 0xc1, 0x49, 0x34, 0xd0, 0x37, 0x56, 0x3d, 0x93, 0x0f,
    0x48, 0x19, 0x8a, 0x0a, 0xa7, 0xc1, 0x40, 0x58, 0x22, 0x94, 0x93, 0xd2, 0x25, 0x30, 0xf4, 0xdb,
    0xfa, 0x33, 0x6f, 0x6e, 0x0a, 0xc9, 0x25, 0x13, 0x95, 0x43, 0xae, 0xd4, 0x4c, 0xce, 0x7c, 0x37,
    0x20, 0xfd, 0x51, 0xf6, 0x94, 0x58, 0x70, 0x5a, 0xc6, 0x8c, 0xd4, 0xfe, 0x6b, 0x6b, 0x13, 0xab,
    0xdc, 0x97, 0x46, 0x51, 0x29, 0x69, 0x32, 0x84, 0x54, 0xf1, 0x8f, 0xaf, 0x8c, 0x59, 0x5f, 0x64,
    0x24, 0x77, 0xfe, 0x96, 0xbb, 0x2a, 0x94, 0x1d, 0x5b, 0xcd, 0x1d, 0x4a, 0xc8, 0xcc, 0x49, 0x88,
    0x07, 0x08, 0xfa, 0x9b, 0x37, 0x8e, 0x3c, 0x4f, 0x3a, 0x90, 0x60, 0xbe, 0xe6, 0x7c, 0xf9, 0xa4,
    0xa4, 0xa6, 0x95, 0x81, 0x10, 0x51, 0x90, 0x7e, 0x16, 0x27, 0x53, 0xb5, 0x6b, 0x0f, 0x6b, 0x41,
    0x0d, 0xba, 0x74, 0xd8, 0xa8, 0x4b, 0x2a, 0x14, 0xb3, 0x14, 0x4e, 0x0e, 0xf1, 0x28, 0x47, 0x54,
    0xfd, 0x17, 0xed, 0x95, 0x0d, 0x59, 0x65, 0xb4, 0xb9, 0xdd, 0x46, 0x58, 0x2d, 0xb1, 0x17, 0x8d,
    0x16, 0x9c, 0x6b, 0xc4, 0x65, 0xb0, 0xd6, 0xff, 0x9c, 0xa3, 0x92, 0x8f, 0xef, 0x5b, 0x9a, 0xe4,
    0xe4, 0x18, 0xfc, 0x15, 0xe8, 0x3e, 0xbe, 0xa0, 0xf8, 0x7f, 0xa9, 0xff, 0x5e, 0xed, 0x70, 0x05,
    0x0d, 0xed, 0x28, 0x49, 0xf4, 0x7b, 0xf9, 0x59, 0xd9, 0x56, 0x85, 0x0c, 0xe9, 0x29, 0x85, 0x1f,
    0x0d, 0x81, 0x15, 0xf6, 0x35, 0xb1, 0x05, 0xee, 0x2e, 0x4e, 0x15, 0xd0, 0x4b, 0x24, 0x54, 0xbf,
    0x6f, 0x4f, 0xad, 0xf0, 0x34, 0xb1, 0x04, 0x03, 0x11, 0x9c, 0xd8, 0xe3, 0xb9, 0x2f, 0xcc, 0x5b,
};

namespace {

using tl = tg_mtproto_tl_status;
constexpr tl OK = TG_MTPROTO_TL_OK;

// ---- added server keys ------------------------------------------------------

constexpr uint32_t kMaxAddedKeys = 4;
// Keys added at run time are copied here; choose_server_key hands out pointers into this array,
// and nothing in this file removes an entry.
tg_mtproto_rsa_key g_added_keys[kMaxAddedKeys];
uint32_t g_added_key_count = 0;

// ---- reading helpers --------------------------------------------------------

tl read_into(tg_mtproto_tl_reader *r, uint8_t *out, uint32_t n)
{
    // Reads n raw bytes and copies them into the record, so the record does not point into the
    // packet once parsing ends.
    const uint8_t *p = nullptr;
    TG_TL_TRY(tg_mtproto_tl_read_raw(r, &p, n));
    std::memcpy(out, p, n);
    return OK;
}

// Checks the plain-message header: auth_key_id 0, message id, then the length
// word, which must fit the packet. The reader is left at the payload.
tl plain_header(tg_mtproto_tl_reader *r, const uint8_t *packet, uint32_t length,
                uint32_t *message_length)
{
    tg_mtproto_tl_reader_init(r, packet, length);
    uint32_t hi = 0, lo = 0;
    // The first 64 bits, the auth_key_id, must both be zero for a plain message; the message id
    // after them is read and not checked.
    TG_TL_TRY(tg_mtproto_tl_read_u64(r, &hi, &lo));
    if (hi != 0 || lo != 0)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(tg_mtproto_tl_read_u64(r, &hi, &lo));
    // The length word closes the 20-byte header; each caller compares it with the packet length
    // itself.
    return tg_mtproto_tl_read_u32(r, message_length);
}

// Clears a parser's record, checks the arguments and the plain-message header;
// the reader is left at the payload.
tl open_plain(const uint8_t *packet, uint32_t length, void *record, size_t record_size,
              tg_mtproto_tl_reader *r, uint32_t *message_length)
{
    // The record is cleared before any check, so a failed parse never leaves contents from an
    // earlier call behind.
    if (record != nullptr)
        std::memset(record, 0, record_size);
    if (packet == nullptr || record == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    return plain_header(r, packet, length, message_length);
}

bool consttime_equal(const uint8_t *a, const uint8_t *b, size_t n)
{
    // Every byte difference is ORed in, so the time taken does not depend on where the first
    // mismatch lies.
    uint8_t diff = 0;
    for (size_t i = 0; i < n; ++i)
        diff |= static_cast<uint8_t>(a[i] ^ b[i]);
    return diff == 0;
}

// Copies a TL `bytes` value of 1..max bytes right-aligned into a 256-byte number.
void to_number(const uint8_t *value, uint32_t length, uint8_t out[256])
{
    // The length must be at most 256, which callers check first; a 3-byte value 01 02 03 becomes
    // 253 zero bytes followed by 01 02 03.
    std::memset(out, 0, 256);
    std::memcpy(out + 256 - length, value, length);
}

bool is_zero_or_one(const uint8_t n[256])
{
    // Numbers are big-endian, so the value is 0 or 1 exactly when bytes 0 to 254 are zero and the
    // last byte is at most 1.
    for (int i = 0; i < 255; ++i) {
        if (n[i] != 0)
            return false;
    }
    return n[255] <= 1;
}

// 2^1984 <= x <= prime - 2^1984, and 1 < x < prime - 1.
bool in_safe_range(const uint8_t x[256])
{
    uint8_t low[256] = {};
    low[7] = 1; // 2^1984: bit 1984 sits in byte 255 - 248 = 7
    uint8_t high[256];
    std::memcpy(high, tg_known_dh_prime, 256);
    // high becomes prime - 2^1984, the upper bound of the range.
    tg_mtproto_bigint_sub(high, low);
    uint8_t prime_minus_1[256];
    std::memcpy(prime_minus_1, tg_known_dh_prime, 256);
    uint8_t one[256];
    tg_mtproto_bigint_from_u32(1, one);
    // prime - 1, for the strict upper test below.
    tg_mtproto_bigint_sub(prime_minus_1, one);
    // All four tests must hold; the range check runs on the big-endian 256-byte form that
    // to_number produces.
    return !is_zero_or_one(x) && tg_mtproto_bigint_cmp(x, prime_minus_1) < 0 &&
           tg_mtproto_bigint_cmp(x, low) >= 0 && tg_mtproto_bigint_cmp(x, high) <= 0;
}

// Generators whose powers form the subgroup of prime order (p - 1) / 2 of the
// known prime, by the quadratic-residue conditions for g = 2..7
// (p mod 8 = 3, p mod 3 = 2, p mod 5 = 3, p mod 7 = 6).
bool generator_allowed(uint32_t g) { return g == 3 || g == 4 || g == 7; }

// ---- the steps ---------------------------------------------------------------

struct kx_texts {
    // Selects the probe behaviour: no progress dots, extra diagnostic lines, a random source whose
    // failure is ignored, and shorter failure reports.
    bool probe;
    const char *req_pq_build;
    const char *req_pq_transport;
    const char *req_pq_failed;
    const char *res_pq_parse;
    const char *req_dh_envelope;
    const char *req_dh_transport;
    const char *set_client_envelope;
};

// The texts of the full exchange; the probe set below differs only in wording and is used by
// tg_mtproto_auth_key_exchange_probe.
constexpr kx_texts kExchangeTexts = {
    false,
    "req-pq-build-failed",
    "req-pq-transport-build-failed",
    "req-pq-failed",
    "res-pq-parse-failed",
    "req-dh-envelope-build-failed",
    "req-dh-transport-build-failed",
    "set-client-envelope-build-failed",
};

constexpr kx_texts kProbeTexts = {
    true,
    "req_pq-build-failed",
    "req_pq-transport-build-failed",
    "req_pq-failed",
    "resPQ-parse-failed",
    "envelope-build-failed",
    "transport-build-failed",
    "set-client-envelope-failed",
};

// One exchange in progress: its texts, output, context and work area, and
// what each step hands to the next.
struct kx_run {
    // Refers to one of the two constant text sets.
    const kx_texts &t;
    FILE *out;
    const char *label;
    tg_mtproto_auth_context *ctx;
    // The caller's work area; run_exchange wipes it when the exchange ends.
    tg_mtproto_kx_work &work;
    // Receives the link functions' error text.
    char error[160];
    uint32_t dc;
    tg_mtproto_message_id last_id; // of the last plain message sent
    uint8_t p_bytes[4];            // the factors of pq, big-endian
    uint8_t q_bytes[4];
    const tg_mtproto_rsa_key *key; // the server key chosen for res_pq
};

void line(kx_run &run, const char *format, ...)
{
    va_list args;
    va_start(args, format);
    tg_vreportf(run.out, run.label, format, args);
    va_end(args);
}

void dot(kx_run &run)
{
    // Progress dots are written only in the full exchange and only when there is an output stream;
    // each is flushed so it shows at once.
    if (run.t.probe || run.out == nullptr)
        return;
    std::fputc('.', run.out);
    std::fflush(run.out);
}

int fail(kx_run &run, const char *format, ...)
{
    if (run.out != nullptr) {
        va_list args;
        va_start(args, format);
        tg_vreportf(run.out, run.label, format, args);
        va_end(args);
    }
    // The connection is closed before the reset, because the reset wipes the context and
    // re-initialises the connection's state.
    tg_net_close(&run.ctx->connection);
    tg_mtproto_auth_context_reset(run.ctx);
    // Every failing step returns this 2, which run_exchange passes on unchanged.
    return 2;
}

// Frames a plain message as one packet of the context's transport in
// work.out. Returns 0, 1 (message) or 2 (transport).
int frame(tg_mtproto_kx_work &work, const tg_mtproto_transport *transport,
          const tg_mtproto_message_id &id, uint32_t body_length, uint32_t *length_out)
{
    // The plain header and body must fit in 600 bytes, or the result is 1.
    uint8_t plain[600];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, plain, sizeof plain);
    if (tg_mtproto_write_plain_message(&w, id.upper, id.lower, work.body, body_length) != OK)
        return 1;
    tg_mtproto_tl_writer t;
    tg_mtproto_tl_writer_init(&t, work.out, sizeof work.out);
    // The transport's framing goes into work.out; a failure there is reported as 2, apart from a
    // message failure.
    if (tg_mtproto_link_frame(transport, &t, plain, w.position) != OK)
        return 2;
    *length_out = t.position;
    return 0;
}

// Each step of the exchange gets its answer within this time, whatever the
// server sends and however slowly; Ctrl-C ends the wait at once.
constexpr int64_t kStepSeconds = 44;

// Sends the framed packet and reads one answer into work.in.
tg_net_status round_trip(kx_run &run, uint32_t length, uint32_t *received)
{
    // Receiving starts only after a successful send; the deadline is an absolute monotonic time
    // kStepSeconds after the send, 44000 ms later.
    tg_net_status st = tg_mtproto_link_send(&run.ctx->transport, &run.ctx->connection,
                                            run.work.out, length, run.error);
    if (st == TG_NET_OK)
        st = tg_mtproto_link_recv_until(
            &run.ctx->transport, &run.ctx->connection, run.work.in, sizeof run.work.in, received,
            static_cast<int64_t>(tg_platform_monotonic_ms()) + kStepSeconds * 1000, run.error);
    return st;
}

uint32_t word_at(const uint8_t *p, uint32_t length, uint32_t offset)
{
    // A word lying past the received bytes reads as 0, which matches no constructor, so short
    // replies fail the constructor tests.
    return length >= offset + 4 ? tg_mtproto_load_le32(p + offset) : 0;
}

bool draw(void *p, size_t n, bool probe)
{
    // In probe mode the source's result is ignored and drawing always succeeds;
    // tg_mtproto_probe_random falls back to its own generator when the platform gives no bytes.
    if (probe) {
        (void)tg_mtproto_probe_random(p, n);
        return true;
    }
    return tg_platform_random_bytes(p, n) != 0;
}

bool draw_secrets(tg_mtproto_kx_secrets &s, bool probe)
{
    // The && chain stops at the first failed draw and leaves later fields undrawn; the result
    // still reports the failure.
    bool ok = draw(s.nonce, sizeof s.nonce, probe) &&
              draw(s.new_nonce, sizeof s.new_nonce, probe) &&
              draw(s.fill, sizeof s.fill, probe) &&
              draw(s.temp_key, sizeof s.temp_key, probe) && draw(s.b + 224, 32, probe) &&
              draw(s.padding, sizeof s.padding, probe) &&
              draw(s.session_id, sizeof s.session_id, probe);
    // Only the low 32 bytes of b are random: the top 224 are zeroed and the top bit of byte 224
    // set, so b lies in 2^255 to 2^256 - 1. This runs after the draws, so it holds even when a
    // draw failed.
    std::memset(s.b, 0, 224);
    s.b[224] |= 0x80;
    return ok;
}

// Step 1: the arguments, the data centre number and the secrets.
int begin(kx_run &run, const char *host, const char *port, const char *dc_text)
{
    // The reset comes first so nothing from an earlier exchange on this context survives, whatever
    // fails next.
    tg_mtproto_auth_context_reset(run.ctx);
    if (host == nullptr || port == nullptr || host[0] == '\0' || port[0] == '\0' ||
        tg_mtproto_parse_dc_id(dc_text, &run.dc) != 0)
        return fail(run, "invalid-arguments");
    dot(run);
    // The secrets are drawn before connecting, so a missing random source fails without touching
    // the network.
    if (!draw_secrets(run.work.secrets, run.t.probe))
        return fail(run, "secure-rng-unavailable");
    dot(run);
    return 0;
}

// Step 2: connect, req_pq_multi, then res_pq: the factors of pq and the
// server key to encrypt with.
int ask_for_pq(kx_run &run, const char *host, const char *port)
{
    tg_mtproto_kx_work &k = run.work;
    tg_net_status net = tg_mtproto_link_open(&run.ctx->transport, &run.ctx->connection, host,
                                             port, static_cast<int32_t>(run.dc), run.error);
    if (net != TG_NET_OK)
        return fail(run, "connect-failed (%s)", tg_mtproto_net_reason(net));
    run.ctx->connected = 1;

    tg_mtproto_client_message_id(tg_platform_local_epoch(), 4, nullptr, &run.last_id);
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, k.body, sizeof k.body);
    // The body is the constructor and the 16-byte nonce, 20 bytes, the same layout
    // build_req_pq_multi produces.
    if (tg_mtproto_tl_write_u32(&w, TG_MTPROTO_REQ_PQ_MULTI) != OK ||
        tg_mtproto_tl_write_raw(&w, k.secrets.nonce, 16) != OK)
        return fail(run, "%s", run.t.req_pq_build);
    uint32_t length = 0;
    int framed = frame(k, &run.ctx->transport, run.last_id, w.position, &length);
    if (framed == 1)
        return fail(run, "%s", run.t.req_pq_build);
    if (framed == 2)
        return fail(run, "%s", run.t.req_pq_transport);
    dot(run);
    dot(run);
    uint32_t received = 0;
    net = round_trip(run, length, &received);
    if (net != TG_NET_OK)
        return fail(run, "%s (%s)", run.t.req_pq_failed, tg_mtproto_net_reason(net));

    uint32_t p = 0, q = 0;
    // A reply needs more than 23 bytes, the 20-byte plain header plus the constructor; the nonce
    // echoed back must equal ours, and pq must factor into the 32-bit p and q.
    if (received <= 23 || word_at(k.in, received, 20) != TG_MTPROTO_RES_PQ ||
        tg_mtproto_parse_res_pq(k.in, received, &k.res_pq) != OK ||
        !tg_mtproto_res_pq_nonce_matches(&k.res_pq, k.secrets.nonce) ||
        tg_mtproto_pq_factor(k.res_pq.pq, k.res_pq.pq_length, &p, &q) != 0)
        return fail(run, "%s", run.t.res_pq_parse);
    // Always 4 bytes, big-endian: p = 0x01020304 gives 01 02 03 04, and p = 0x00ABCDEF keeps its
    // leading zero byte.
    for (int i = 0; i < 4; ++i) {
        run.p_bytes[i] = static_cast<uint8_t>(p >> (24 - 8 * i));
        run.q_bytes[i] = static_cast<uint8_t>(q >> (24 - 8 * i));
    }
    // Null when none of the server's fingerprints matches a built-in or added key.
    run.key = tg_mtproto_choose_server_key(&k.res_pq);
    if (run.key == nullptr)
        return fail(run, "rsa-key-not-found");
    dot(run);
    return 0;
}

// Step 3: p_q_inner_data_dc under RSA_PAD in req_DH_params, then
// server_DH_params_ok: its inner data decrypted and checked.
int ask_for_dh_params(kx_run &run)
{
    tg_mtproto_kx_work &k = run.work;
    tg_mtproto_kx_secrets &s = k.secrets;
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, s.inner, sizeof s.inner);
    // The inner data carries pq, p, q, both nonces, new_nonce and the data centre number, in that
    // order.
    if (tg_mtproto_build_p_q_inner_data_dc(&w, k.res_pq.pq, k.res_pq.pq_length, run.p_bytes, 4,
                                           run.q_bytes, 4, s.nonce, k.res_pq.server_nonce,
                                           s.new_nonce, run.dc) != OK)
        return fail(run, "inner-build-failed");
    tl pad = TG_MTPROTO_TL_INVALID_DATA;
    // RSA_PAD is retried with a fresh temporary key while it answers INVALID_DATA, up to 32
    // attempts; any other status ends the loop at once, and only OK goes on.
    for (int attempt = 0; attempt < 32; ++attempt) {
        if (attempt > 0 && !draw(s.temp_key, sizeof s.temp_key, run.t.probe))
            return fail(run, "secure-rng-unavailable");
        pad = tg_mtproto_rsa_pad(s.inner, w.position, s.fill, s.temp_key, run.key,
                                 s.encrypted_inner);
        if (pad != TG_MTPROTO_TL_INVALID_DATA)
            break;
    }
    if (pad != OK)
        return fail(run, "rsa-pad-failed");
    // The body writer is limited to 384 bytes of work.body.
    tg_mtproto_tl_writer_init(&w, k.body, 384);
    if (tg_mtproto_build_req_dh_params(&w, s.nonce, k.res_pq.server_nonce, run.p_bytes, 4,
                                       run.q_bytes, 4, run.key, s.encrypted_inner) != OK)
        return fail(run, "req-dh-build-failed");
    const tg_mtproto_message_id previous = run.last_id;
    // The new id is made with the previous one given, so it follows the last plain message sent.
    tg_mtproto_client_message_id(tg_platform_local_epoch(), 8, &previous, &run.last_id);
    uint32_t length = 0;
    int framed = frame(k, &run.ctx->transport, run.last_id, w.position, &length);
    if (framed == 1)
        return fail(run, "%s", run.t.req_dh_envelope);
    if (framed == 2)
        return fail(run, "%s", run.t.req_dh_transport);
    dot(run);
    uint32_t received = 0;
    tg_net_status net = round_trip(run, length, &received);
    if (net != TG_NET_OK)
        return fail(run, "req-dh-failed (%s)", tg_mtproto_net_reason(net));

    // A constructor of 0 marks a reply too short to hold one.
    uint32_t constructor = received > 23 ? word_at(k.in, received, 20) : 0;
    if (run.t.probe)
        line(run, "received %lu bytes, constructor 0x%08lx", static_cast<unsigned long>(received),
             static_cast<unsigned long>(constructor));
    // Checked in order: constructor, parse, both nonces echoed (in constant time), then decryption
    // of the inner data; the && chain skips decryption when an earlier check fails.
    bool dh_ok = received > 23 && constructor == TG_MTPROTO_SERVER_DH_PARAMS_OK &&
                 tg_mtproto_parse_server_dh_params_ok(k.in, received, &k.dh_ok) == OK &&
                 consttime_equal(k.dh_ok.nonce, s.nonce, 16) &&
                 consttime_equal(k.dh_ok.server_nonce, k.res_pq.server_nonce, 16) &&
                 tg_mtproto_decrypt_server_dh_inner_data(
                     k.dh_ok.encrypted_answer, k.dh_ok.encrypted_answer_length, s.new_nonce,
                     s.nonce, k.res_pq.server_nonce, &k.inner) == OK;
    if (!dh_ok) {
        if (run.t.probe)
            return fail(run, "server-dh-parse-failed");
        // The full exchange reports the reply's size, its first word and its constructor; the
        // probe gives the short form.
        return fail(run, "server-dh-parse-failed response-bytes %lu first-word 0x%08lx "
                         "constructor 0x%08lx",
                    static_cast<unsigned long>(received),
                    static_cast<unsigned long>(word_at(k.in, received, 0)),
                    static_cast<unsigned long>(constructor));
    }
    if (run.t.probe)
        line(run, "g %lu, dh_prime %lu bytes, g_a %lu bytes, server_time %lu",
             static_cast<unsigned long>(k.inner.g),
             static_cast<unsigned long>(k.inner.dh_prime_length),
             static_cast<unsigned long>(k.inner.g_a_length),
             static_cast<unsigned long>(k.inner.server_time));
    // The decrypted parameters are checked before any exponentiation uses them.
    if (!tg_mtproto_check_dh_params(&k.inner))
        return fail(run, "dh-params-check-failed");
    dot(run);
    return 0;
}

// Step 4: g_b and the key, set_client_DH_params, then dh_gen_ok checked
// against the key.
int agree_on_key(kx_run &run)
{
    tg_mtproto_kx_work &k = run.work;
    tg_mtproto_kx_secrets &s = k.secrets;
    uint32_t encrypted_length = 0;
    // The shared key is written straight into the context's auth_key before the server confirms
    // it; if confirmation fails, fail resets the context, which wipes it.
    if (tg_mtproto_build_client_dh_request(&k.inner, s.new_nonce, s.b, s.padding, s.client_dh,
                                           &encrypted_length, run.ctx->auth_key) != OK)
        return fail(run, "client-dh-build-failed");
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, k.body, 384);
    if (tg_mtproto_build_set_client_dh_params(&w, s.nonce, k.res_pq.server_nonce, s.client_dh,
                                              encrypted_length) != OK)
        return fail(run, "set-client-dh-build-failed");
    const tg_mtproto_message_id previous = run.last_id;
    tg_mtproto_client_message_id(tg_platform_local_epoch(), 12, &previous, &run.last_id);
    uint32_t length = 0;
    int framed = frame(k, &run.ctx->transport, run.last_id, w.position, &length);
    if (framed == 1)
        return fail(run, "%s", run.t.set_client_envelope);
    if (framed == 2)
        return fail(run, "set-client-transport-build-failed");
    dot(run);
    uint32_t received = 0;
    tg_net_status net = round_trip(run, length, &received);
    if (net != TG_NET_OK)
        return fail(run, "set-client-dh-failed (%s)", tg_mtproto_net_reason(net));
    if (run.t.probe)
        line(run, "final received %lu bytes, constructor 0x%08lx",
             static_cast<unsigned long>(received),
             static_cast<unsigned long>(received > 23 ? word_at(k.in, received, 20) : 0));
    // The probe reports a parse failure by itself; the full exchange folds it into dh-gen-not-ok.
    bool parsed = tg_mtproto_parse_set_client_dh_answer(k.in, received, &k.answer) == OK;
    if (run.t.probe && !parsed)
        return fail(run, "set-client-dh-parse-failed");
    // dh_gen_retry and dh_gen_fail parse cleanly but are refused here, since verification requires
    // dh_gen_ok.
    if (!parsed || !tg_mtproto_verify_dh_gen_ok(&k.answer, s.nonce, k.res_pq.server_nonce,
                                                s.new_nonce, run.ctx->auth_key)) {
        if (run.t.probe)
            return fail(run, "dh-gen-not-ok constructor 0x%08lx",
                        static_cast<unsigned long>(k.answer.constructor));
        return fail(run, "dh-gen-not-ok");
    }
    if (run.t.probe)
        line(run, "dh_gen_ok, auth_key derived in memory only");
    dot(run);
    return 0;
}

// Step 5: the new session on the key, and the clock the server keeps.
void open_session(kx_run &run)
{
    tg_mtproto_auth_context *ctx = run.ctx;
    const tg_mtproto_kx_work &k = run.work;
    tg_mtproto_session_from_auth_key(&ctx->session, run.dc, ctx->auth_key, k.secrets.new_nonce,
                                     k.res_pq.server_nonce, k.secrets.session_id);
    uint32_t local = tg_platform_local_epoch();
    // Server time minus local time, wrapping as unsigned and read as signed: server 990 and local
    // 1000 give -10.
    ctx->server_time_offset = static_cast<int32_t>(k.inner.server_time - local);
    // The plain messages carried the local clock. When it runs ahead of the
    // server's, message ids continuing from them would be refused as too new,
    // so the encrypted session starts from the corrected clock instead.
    uint32_t corrected = local + static_cast<uint32_t>(ctx->server_time_offset);
    tg_mtproto_message_id last = run.last_id;
    // Example: local 1000 and offset -10 give corrected 990; a last id whose upper word is 1000 is
    // replaced by a fresh id made from 990.
    if (last.upper > corrected)
        tg_mtproto_client_message_id(corrected, 4, nullptr, &last);
    // The session and the context start from the same last message id.
    ctx->session.last_msg_id_hi = ctx->last_msg_id_hi = last.upper;
    ctx->session.last_msg_id_lo = ctx->last_msg_id_lo = last.lower;
    dot(run);
}

int run_exchange(const kx_texts &texts, const char *host, const char *port, const char *dc_text,
                 FILE *out, const char *label, tg_mtproto_auth_context *context,
                 tg_mtproto_kx_work *work)
{
    // No context or work area: fails at once, without reporting, closing or resetting anything.
    if (context == nullptr || work == nullptr)
        return 2;
    // The work area holds the exchange's secrets: wiped however it ends.
    tg_wipe_guard wipe_work(*work);
    // The label defaults to "mtproto"; the error text, ids, factors and key start empty.
    kx_run run{texts, out, label != nullptr ? label : "mtproto", context, *work, {}, 0, {}, {},
               {}, nullptr};
    // Each step runs only when every earlier one returned 0; open_session cannot fail, so reaching
    // it means success.
    int result = begin(run, host, port, dc_text);
    if (result == 0)
        result = ask_for_pq(run, host, port);
    if (result == 0)
        result = ask_for_dh_params(run);
    if (result == 0)
        result = agree_on_key(run);
    if (result == 0)
        open_session(run);
    return result;
}

uint32_t g_probe_random_state = 0;
bool g_probe_random_seeded = false;

} // namespace

// Returns 1 when the platform supplied the bytes; otherwise fills the buffer from a linear
// congruential generator seeded once from the local clock, taking bits 16 to 23 of each state, and
// returns 0.
int tg_mtproto_probe_random(void *buffer, size_t length)
{
    if (buffer == nullptr)
        return 0;
    if (tg_platform_random_bytes(buffer, length))
        return 1;
    if (!g_probe_random_seeded) {
        g_probe_random_state = tg_platform_local_epoch();
        g_probe_random_seeded = true;
    }
    uint8_t *p = static_cast<uint8_t *>(buffer);
    for (size_t i = 0; i < length; ++i) {
        g_probe_random_state = g_probe_random_state * 1103515245u + 12345u;
        p[i] = static_cast<uint8_t>(g_probe_random_state >> 16);
    }
    return 0;
}

int tg_mtproto_add_server_key(const tg_mtproto_rsa_key *key)
{
    // -1 for a null key or when all 4 slots are taken; the key is copied, so the caller's copy
    // need not outlive the call.
    if (key == nullptr || g_added_key_count == kMaxAddedKeys)
        return -1;
    g_added_keys[g_added_key_count++] = *key;
    return 0;
}

const tg_mtproto_rsa_key *tg_mtproto_choose_server_key(const tg_mtproto_res_pq *res_pq)
{
    if (res_pq == nullptr)
        return nullptr;
    // Built-in keys are tried before any added key.
    if (const tg_mtproto_rsa_key *key = tg_mtproto_select_public_key(res_pq))
        return key;
    // Server fingerprints are tried in the order sent and, for each, the added keys in the order
    // added, so the first server fingerprint with a match decides.
    for (uint32_t i = 0; i < res_pq->fingerprint_count; ++i) {
        for (uint32_t k = 0; k < g_added_key_count; ++k) {
            if (res_pq->fingerprints[i].high == g_added_keys[k].fingerprint.high &&
                res_pq->fingerprints[i].low == g_added_keys[k].fingerprint.low)
                return &g_added_keys[k];
        }
    }
    return nullptr;
}

tg_mtproto_tl_status tg_mtproto_build_req_pq_multi(tg_mtproto_tl_writer *w, uint32_t msg_id_hi,
                                                   uint32_t msg_id_lo, const uint8_t nonce[16])
{
    if (w == nullptr || nonce == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // Constructor then nonce, 20 bytes, wrapped as one plain message.
    uint8_t body[20];
    tg_mtproto_store_le32(body, TG_MTPROTO_REQ_PQ_MULTI);
    std::memcpy(body + 4, nonce, 16);
    return tg_mtproto_write_plain_message(w, msg_id_hi, msg_id_lo, body, sizeof body);
}

tg_mtproto_tl_status tg_mtproto_parse_res_pq(const uint8_t *packet, uint32_t length,
                                             tg_mtproto_res_pq *record)
{
    tg_mtproto_tl_reader r;
    uint32_t message_length = 0;
    TG_TL_TRY(open_plain(packet, length, record, sizeof *record, &r, &message_length));
    // plain_header has read 20 bytes, so length is at least 20 and the subtraction cannot wrap;
    // the message must fit in what follows the header.
    if (message_length > length - 20)
        return TG_MTPROTO_TL_INVALID_DATA;
    uint32_t constructor = 0, vector = 0, count = 0, pq_length = 0;
    const uint8_t *pq = nullptr;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &constructor));
    if (constructor != TG_MTPROTO_RES_PQ)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(read_into(&r, record->nonce, 16));
    TG_TL_TRY(read_into(&r, record->server_nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_read_bytes(&r, &pq, &pq_length));
    // pq must be 1 to 16 bytes, which bounds the copy into record->pq.
    if (pq_length < 1 || pq_length > 16)
        return TG_MTPROTO_TL_INVALID_DATA;
    std::memcpy(record->pq, pq, pq_length);
    record->pq_length = pq_length;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &vector));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &count));
    // The count is bounded before the loop writes into the fingerprint array.
    if (vector != TG_MTPROTO_VECTOR || count > TG_MTPROTO_RES_PQ_MAX_FINGERPRINTS)
        return TG_MTPROTO_TL_INVALID_DATA;
    for (uint32_t i = 0; i < count; ++i) {
        TG_TL_TRY(tg_mtproto_tl_read_u64(&r, &record->fingerprints[i].high,
                                         &record->fingerprints[i].low));
    }
    record->fingerprint_count = count;
    // The fields must fill the declared message length exactly; trailing bytes or a short
    // declaration fail.
    if (r.position - 20 != message_length)
        return TG_MTPROTO_TL_INVALID_DATA;
    return OK;
}

bool tg_mtproto_res_pq_nonce_matches(const tg_mtproto_res_pq *record, const uint8_t nonce[16])
{
    return record != nullptr && nonce != nullptr && consttime_equal(record->nonce, nonce, 16);
}

tg_mtproto_tl_status tg_mtproto_build_p_q_inner_data_dc(
    tg_mtproto_tl_writer *w, const uint8_t *pq, uint32_t pq_length, const uint8_t *p,
    uint32_t p_length, const uint8_t *q, uint32_t q_length, const uint8_t nonce[16],
    const uint8_t server_nonce[16], const uint8_t new_nonce[32], uint32_t dc)
{
    if (w == nullptr || pq == nullptr || p == nullptr || q == nullptr || nonce == nullptr ||
        server_nonce == nullptr || new_nonce == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_P_Q_INNER_DATA_DC));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, pq, pq_length));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, p, p_length));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, q, q_length));
    TG_TL_TRY(tg_mtproto_tl_write_raw(w, nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_raw(w, server_nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_raw(w, new_nonce, 32));
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, dc));
    return OK;
}

tg_mtproto_tl_status tg_mtproto_build_req_dh_params(tg_mtproto_tl_writer *w,
                                                    const uint8_t nonce[16],
                                                    const uint8_t server_nonce[16],
                                                    const uint8_t *p, uint32_t p_length,
                                                    const uint8_t *q, uint32_t q_length,
                                                    const tg_mtproto_rsa_key *key,
                                                    const uint8_t encrypted[256])
{
    if (w == nullptr || nonce == nullptr || server_nonce == nullptr || p == nullptr ||
        q == nullptr || key == nullptr || encrypted == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_REQ_DH_PARAMS));
    TG_TL_TRY(tg_mtproto_tl_write_raw(w, nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_raw(w, server_nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, p, p_length));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, q, q_length));
    TG_TL_TRY(tg_mtproto_tl_write_u64(w, key->fingerprint.high, key->fingerprint.low));
    // The RSA output is always written as 256 bytes.
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, encrypted, 256));
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_server_dh_params_ok(const uint8_t *packet, uint32_t length,
                                                          tg_mtproto_server_dh_params_ok *record)
{
    tg_mtproto_tl_reader r;
    uint32_t message_length = 0;
    TG_TL_TRY(open_plain(packet, length, record, sizeof *record, &r, &message_length));
    if (message_length > length - 20)
        return TG_MTPROTO_TL_INVALID_DATA;
    uint32_t constructor = 0, n = 0;
    const uint8_t *answer = nullptr;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &constructor));
    if (constructor != TG_MTPROTO_SERVER_DH_PARAMS_OK)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(read_into(&r, record->nonce, 16));
    TG_TL_TRY(read_into(&r, record->server_nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_read_bytes(&r, &answer, &n));
    // The answer must be 1 to 1024 bytes and whole 16-byte AES blocks, and the message must end
    // right after it.
    if (n < 1 || n > 1024 || n % 16 != 0 || r.position - 20 != message_length)
        return TG_MTPROTO_TL_INVALID_DATA;
    std::memcpy(record->encrypted_answer, answer, n);
    record->encrypted_answer_length = n;
    return OK;
}

void tg_mtproto_dh_tmp_aes(const uint8_t new_nonce[32], const uint8_t server_nonce[16],
                           uint8_t key_out[32], uint8_t iv_out[32])
{
    uint8_t input[64];
    uint8_t h1[20], h2[20], h3[20];
    tg_wipe_guard g0(input), g1(h1), g2(h2), g3(h3);
    // key = SHA1(new_nonce, server_nonce) then the first 12 bytes of SHA1(server_nonce,
    // new_nonce), 20 + 12 = 32; iv = that second hash's last 8 bytes, all of SHA1(new_nonce,
    // new_nonce), then new_nonce's first 4 bytes, 8 + 20 + 4 = 32. The intermediates are wiped on
    // return.
    std::memcpy(input, new_nonce, 32);
    std::memcpy(input + 32, server_nonce, 16);
    tg_mtproto_sha1(input, 48, h1);
    std::memcpy(input, server_nonce, 16);
    std::memcpy(input + 16, new_nonce, 32);
    tg_mtproto_sha1(input, 48, h2);
    std::memcpy(input, new_nonce, 32);
    std::memcpy(input + 32, new_nonce, 32);
    tg_mtproto_sha1(input, 64, h3);
    std::memcpy(key_out, h1, 20);
    std::memcpy(key_out + 20, h2, 12);
    std::memcpy(iv_out, h2 + 12, 8);
    std::memcpy(iv_out + 8, h3, 20);
    std::memcpy(iv_out + 28, new_nonce, 4);
}

tg_mtproto_tl_status tg_mtproto_decrypt_server_dh_inner_data(
    const uint8_t *encrypted_answer, uint32_t length, const uint8_t new_nonce[32],
    const uint8_t nonce[16], const uint8_t server_nonce[16],
    tg_mtproto_server_dh_inner_data *record)
{
    if (record != nullptr)
        std::memset(record, 0, sizeof *record);
    // With a multiple of 16 and at least 36, the shortest accepted answer is 48 bytes.
    if (encrypted_answer == nullptr || new_nonce == nullptr || nonce == nullptr ||
        server_nonce == nullptr || record == nullptr || length < 36 || length > 1024 ||
        length % 16 != 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    uint8_t plain[1024], key[32], iv[32];
    tg_wipe_guard g0(plain), g1(key), g2(iv);
    // Decryption works on a local copy, leaving the caller's buffer unchanged; the guards wipe the
    // copy and the key on return.
    std::memcpy(plain, encrypted_answer, length);
    tg_mtproto_dh_tmp_aes(new_nonce, server_nonce, key, iv);
    tg_mtproto_aes256_ige_decrypt(plain, length, key, iv);

    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, plain, length);
    // The first 20 bytes are the SHA1 of the inner data; they are skipped here and checked at the
    // end.
    r.position = 20;
    uint32_t constructor = 0, prime_length = 0, g_a_length = 0;
    const uint8_t *prime = nullptr, *g_a = nullptr;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &constructor));
    if (constructor != TG_MTPROTO_SERVER_DH_INNER_DATA)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(read_into(&r, record->nonce, 16));
    TG_TL_TRY(read_into(&r, record->server_nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &record->g));
    TG_TL_TRY(tg_mtproto_tl_read_bytes(&r, &prime, &prime_length));
    if (prime_length < 1 || prime_length > 256)
        return TG_MTPROTO_TL_INVALID_DATA;
    std::memcpy(record->dh_prime, prime, prime_length);
    record->dh_prime_length = prime_length;
    TG_TL_TRY(tg_mtproto_tl_read_bytes(&r, &g_a, &g_a_length));
    if (g_a_length < 1 || g_a_length > 256)
        return TG_MTPROTO_TL_INVALID_DATA;
    std::memcpy(record->g_a, g_a, g_a_length);
    record->g_a_length = g_a_length;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &record->server_time));
    uint8_t digest[20];
    // The hash covers only byte 20 up to the end of server_time, so the padding after it is
    // ignored; the hash, both nonces and a g of 2 to 7 must all hold.
    tg_mtproto_sha1(plain + 20, r.position - 20, digest);
    if (!consttime_equal(digest, plain, 20) || !consttime_equal(record->nonce, nonce, 16) ||
        !consttime_equal(record->server_nonce, server_nonce, 16) || record->g < 2 ||
        record->g > 7)
        return TG_MTPROTO_TL_INVALID_DATA;
    return OK;
}

bool tg_mtproto_check_dh_params(const tg_mtproto_server_dh_inner_data *record)
{
    // All must hold: an allowed g, the prime equal to the known 256 bytes, and a g_a of 1 to 256
    // bytes inside the safe range.
    if (record == nullptr || record->g < 2 || record->g > 7 || !generator_allowed(record->g) ||
        record->dh_prime_length != 256 ||
        std::memcmp(record->dh_prime, tg_known_dh_prime, 256) != 0 || record->g_a_length == 0 ||
        record->g_a_length > 256)
        return false;
    uint8_t g_a[256];
    to_number(record->g_a, record->g_a_length, g_a);
    return in_safe_range(g_a);
}

tg_mtproto_tl_status tg_mtproto_build_client_dh_request(
    const tg_mtproto_server_dh_inner_data *inner, const uint8_t new_nonce[32],
    const uint8_t b[256], const uint8_t padding[15], uint8_t encrypted_out[1024],
    uint32_t *encrypted_length_out, uint8_t auth_key_out[256])
{
    if (encrypted_length_out != nullptr)
        *encrypted_length_out = 0;
    if (inner == nullptr || new_nonce == nullptr || b == nullptr || padding == nullptr ||
        encrypted_out == nullptr || encrypted_length_out == nullptr || auth_key_out == nullptr ||
        !tg_mtproto_check_dh_params(inner))
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    // The exponent is passed from byte skip onward; a b that trims down to a single zero byte is
    // refused.
    uint32_t skip = tg_mtproto_bigint_trim(b, 256);
    if (skip == 255 && b[255] == 0)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;

    uint8_t g[256], g_a[256], g_b[256], key[256];
    tg_wipe_guard wipe_key(key);
    tg_mtproto_bigint_from_u32(inner->g, g);
    to_number(inner->g_a, inner->g_a_length, g_a);
    // g_b = g^b mod prime is sent to the server; key = g_a^b mod prime becomes the auth key.
    tg_mtproto_bigint_mod_exp(g, b + skip, 256 - skip, tg_known_dh_prime, g_b);
    tg_mtproto_bigint_mod_exp(g_a, b + skip, 256 - skip, tg_known_dh_prime, key);
    // The published checks hold for our own g_b too; a b that misses them is
    // refused rather than sent.
    if (!in_safe_range(g_b))
        return TG_MTPROTO_TL_INVALID_DATA;

    uint8_t data[1024 + 16];
    tg_wipe_guard wipe_data(data);
    tg_mtproto_tl_writer w;
    // The inner data is written after a 20-byte slot for its SHA1, within at most 360 bytes.
    tg_mtproto_tl_writer_init(&w, data + 20, 360);
    uint32_t g_b_skip = tg_mtproto_bigint_trim(g_b, 256);
    TG_TL_TRY(tg_mtproto_tl_write_u32(&w, TG_MTPROTO_CLIENT_DH_INNER_DATA));
    TG_TL_TRY(tg_mtproto_tl_write_raw(&w, inner->nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_raw(&w, inner->server_nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_u64(&w, 0, 0)); // retry_id
    TG_TL_TRY(tg_mtproto_tl_write_bytes(&w, g_b + g_b_skip, 256 - g_b_skip));
    // SHA1 of the inner data fills the first 20 bytes.
    tg_mtproto_sha1(data + 20, w.position, data);
    uint32_t total = 20 + w.position;
    // Pads to whole AES blocks with up to 15 of the caller's padding bytes: a full 256-byte g_b
    // makes 304 bytes of inner data, 324 in all, so 12 bytes of padding give 336.
    uint32_t pad = (16 - total % 16) % 16;
    std::memcpy(data + total, padding, pad);
    total += pad;
    if (total > 1024)
        return TG_MTPROTO_TL_BUFFER_TOO_SMALL;
    uint8_t aes_key[32], iv[32];
    tg_wipe_guard g1(aes_key), g2(iv);
    tg_mtproto_dh_tmp_aes(new_nonce, inner->server_nonce, aes_key, iv);
    // Encrypted in place with the same temporary key and iv as the server's answer, then copied
    // out.
    tg_mtproto_aes256_ige_encrypt(data, total, aes_key, iv);
    std::memcpy(encrypted_out, data, total);
    *encrypted_length_out = total;
    // The auth key is copied out only on success.
    std::memcpy(auth_key_out, key, 256);
    return OK;
}

tg_mtproto_tl_status tg_mtproto_build_set_client_dh_params(tg_mtproto_tl_writer *w,
                                                           const uint8_t nonce[16],
                                                           const uint8_t server_nonce[16],
                                                           const uint8_t *encrypted,
                                                           uint32_t length)
{
    if (w == nullptr || nonce == nullptr || server_nonce == nullptr || encrypted == nullptr)
        return TG_MTPROTO_TL_INVALID_ARGUMENT;
    TG_TL_TRY(tg_mtproto_tl_write_u32(w, TG_MTPROTO_SET_CLIENT_DH_PARAMS));
    TG_TL_TRY(tg_mtproto_tl_write_raw(w, nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_raw(w, server_nonce, 16));
    TG_TL_TRY(tg_mtproto_tl_write_bytes(w, encrypted, length));
    return OK;
}

tg_mtproto_tl_status tg_mtproto_parse_set_client_dh_answer(const uint8_t *packet, uint32_t length,
                                                           tg_mtproto_dh_gen_answer *record)
{
    tg_mtproto_tl_reader r;
    uint32_t message_length = 0;
    TG_TL_TRY(open_plain(packet, length, record, sizeof *record, &r, &message_length));
    // 52 bytes is the constructor and three 16-byte fields; with the 20-byte header the packet
    // holds 72.
    if (message_length != 52 || length < 72)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(tg_mtproto_tl_read_u32(&r, &record->constructor));
    // All three answers parse, so a caller can tell them apart; only verify_dh_gen_ok insists on
    // dh_gen_ok.
    if (record->constructor != TG_MTPROTO_DH_GEN_OK &&
        record->constructor != TG_MTPROTO_DH_GEN_RETRY &&
        record->constructor != TG_MTPROTO_DH_GEN_FAIL)
        return TG_MTPROTO_TL_INVALID_DATA;
    TG_TL_TRY(read_into(&r, record->nonce, 16));
    TG_TL_TRY(read_into(&r, record->server_nonce, 16));
    TG_TL_TRY(read_into(&r, record->new_nonce_hash, 16));
    return r.position == 72 ? OK : TG_MTPROTO_TL_INVALID_DATA;
}

bool tg_mtproto_verify_dh_gen_ok(const tg_mtproto_dh_gen_answer *record, const uint8_t nonce[16],
                                 const uint8_t server_nonce[16], const uint8_t new_nonce[32],
                                 const uint8_t auth_key[256])
{
    if (record == nullptr || nonce == nullptr || server_nonce == nullptr ||
        new_nonce == nullptr || auth_key == nullptr || record->constructor != TG_MTPROTO_DH_GEN_OK ||
        !consttime_equal(record->nonce, nonce, 16) ||
        !consttime_equal(record->server_nonce, server_nonce, 16))
        return false;
    uint8_t key_hash[20], input[41], digest[20];
    tg_wipe_guard g0(input);
    // The expected hash is the last 16 bytes of SHA1(new_nonce, byte 1, the first 8 bytes of
    // SHA1(auth_key)); the input is 32 + 1 + 8 = 41 bytes.
    tg_mtproto_sha1(auth_key, 256, key_hash);
    std::memcpy(input, new_nonce, 32);
    input[32] = 1;
    std::memcpy(input + 33, key_hash, 8);
    tg_mtproto_sha1(input, sizeof input, digest);
    return consttime_equal(digest + 4, record->new_nonce_hash, 16);
}

int tg_mtproto_auth_key_exchange(const char *host, const char *port, const char *dc_text,
                                 FILE *out, const char *label, tg_mtproto_auth_context *context,
                                 tg_mtproto_kx_work *work)
{
    // Returns 0 when the session is open, 2 otherwise.
    return run_exchange(kExchangeTexts, host, port, dc_text, out, label, context, work);
}

int tg_mtproto_auth_key_exchange_probe(const char *host, const char *port, const char *dc_text,
                                       FILE *out, const char *label,
                                       tg_mtproto_auth_context *context,
                                       tg_mtproto_kx_work *work)
{
    return run_exchange(kProbeTexts, host, port, dc_text, out, label, context, work);
}

void tg_mtproto_auth_context_reset(tg_mtproto_auth_context *ctx)
{
    // ctx must not be null; the work pointer, collector and its user survive the wipe, and the
    // connection is re-initialised afterwards.
    tg_mtproto_engine_work *const work = ctx->work;
    const tg_mtproto_connection_collector collector = ctx->collector;
    void *const collector_user = ctx->collector_user;
    tg_mtproto_wipe(ctx, sizeof *ctx);
    tg_net_connection_init(&ctx->connection);
    ctx->work = work;
    ctx->collector = collector;
    ctx->collector_user = collector_user;
}
