// The key exchange's own failure lines, against a scripted loopback peer that
// answers the client's packets with fixed bytes.
#include "tg_mtproto_auth.h"
#include "tg_mtproto_crypto.h"
#include "tg_mtproto_tl.h"
#include "platform/local_peer.h"

#include <gtest/gtest.h>
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool read_exact(int fd, uint8_t *p, size_t n)
{
    while (n > 0) {
        ssize_t got = recv(fd, p, n, 0);
        if (got <= 0)
            return false;
        p += got;
        n -= static_cast<size_t>(got);
    }
    return true;
}

// One abridged packet (the marker first on a new connection).
std::vector<uint8_t> read_packet(int fd, bool first)
{
    uint8_t b = 0;
    if (first && (!read_exact(fd, &b, 1) || b != 0xEF))
        return {};
    if (!read_exact(fd, &b, 1))
        return {};
    size_t words = b;
    if (b >= 0x7F) {
        uint8_t w[3];
        if (!read_exact(fd, w, 3))
            return {};
        words = w[0] | w[1] << 8 | w[2] << 16;
    }
    std::vector<uint8_t> payload(words * 4);
    if (!read_exact(fd, payload.data(), payload.size()))
        return {};
    return payload;
}

void send_packet(int fd, const std::vector<uint8_t> &payload)
{
    std::vector<uint8_t> out{static_cast<uint8_t>(payload.size() / 4)};
    out.insert(out.end(), payload.begin(), payload.end());
    (void)send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

std::vector<uint8_t> res_pq_for(const std::vector<uint8_t> &req_pq)
{
    std::vector<uint8_t> body(200);
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, body.data(), 200);
    const uint8_t pq[8] = {0x17, 0xED, 0x48, 0x94, 0x1A, 0x08, 0xF9, 0x81};
    const uint8_t server_nonce[16] = {7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7, 7};
    const tg_mtproto_rsa_key *key = tg_mtproto_builtin_public_keys(nullptr);
    (void)tg_mtproto_tl_write_u64(&w, 0, 0);
    (void)tg_mtproto_tl_write_u64(&w, 0x60000000, 1);
    (void)tg_mtproto_tl_write_u32(&w, 0); // length, patched below
    (void)tg_mtproto_tl_write_u32(&w, TG_MTPROTO_RES_PQ);
    (void)tg_mtproto_tl_write_raw(&w, req_pq.data() + 24, 16);
    (void)tg_mtproto_tl_write_raw(&w, server_nonce, 16);
    (void)tg_mtproto_tl_write_bytes(&w, pq, 8);
    (void)tg_mtproto_tl_write_u32(&w, TG_MTPROTO_VECTOR);
    (void)tg_mtproto_tl_write_u32(&w, 1);
    (void)tg_mtproto_tl_write_u64(&w, key->fingerprint.high, key->fingerprint.low);
    body.resize(w.position);
    tg_mtproto_store_le32(body.data() + 16, w.position - 20);
    return body;
}

std::string run_exchange(int port)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    static tg_mtproto_auth_context ctx;
    static tg_mtproto_kx_work kx;
    int rc = tg_mtproto_auth_key_exchange("127.0.0.1", std::to_string(port).c_str(), "2", out,
                                          "mtproto test", &ctx, &kx);
    std::fclose(out);
    std::string result(text, size);
    std::free(text);
    EXPECT_EQ(rc, 2);
    EXPECT_EQ(ctx.connected, 0);
    EXPECT_EQ(ctx.connection.open, 0);
    // The packets and the secrets of the failed exchange are wiped.
    const auto *bytes = reinterpret_cast<const uint8_t *>(&kx);
    EXPECT_EQ(std::count(bytes, bytes + sizeof kx, 0), static_cast<long>(sizeof kx));
    return result;
}

const std::vector<uint8_t> kTransportError = {0x6c, 0xfe, 0xff, 0xff}; // -404

TEST(KeyExchangeLines, TransportErrorInsteadOfResPq)
{
    local_peer peer(peer_mode::accept_silent, "127.0.0.1", false);
    peer.start([](int fd) {
        if (!read_packet(fd, true).empty())
            send_packet(fd, kTransportError);
    });
    EXPECT_EQ(run_exchange(peer.port), "....mtproto test: res-pq-parse-failed\n");
}

TEST(KeyExchangeLines, TransportErrorInsteadOfServerDhParams)
{
    local_peer peer(peer_mode::accept_silent, "127.0.0.1", false);
    peer.start([](int fd) {
        std::vector<uint8_t> req = read_packet(fd, true);
        if (req.size() != 40)
            return;
        send_packet(fd, res_pq_for(req));
        if (!read_packet(fd, false).empty())
            send_packet(fd, kTransportError);
    });
    EXPECT_EQ(run_exchange(peer.port),
              "......mtproto test: server-dh-parse-failed response-bytes 4 first-word "
              "0xfffffe6c constructor 0x00000000\n");
}

TEST(KeyExchangeLines, ArgumentsAndConnection)
{
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    static tg_mtproto_auth_context ctx;
    static tg_mtproto_kx_work kx;
    EXPECT_EQ(tg_mtproto_auth_key_exchange("127.0.0.1", "1", "test:0", out, "x", &ctx, &kx), 2);
    EXPECT_EQ(tg_mtproto_auth_key_exchange("127.0.0.1", "1", "2", out, "x", &ctx, nullptr), 2);
    local_peer closed(peer_mode::accept_silent, "127.0.0.1", false);
    closed.start([](int fd) { (void)read_packet(fd, true); }); // reads, then closes
    EXPECT_EQ(tg_mtproto_auth_key_exchange("127.0.0.1", std::to_string(closed.port).c_str(),
                                           "test:2", out, "x", &ctx, &kx),
              2);
    std::fclose(out);
    EXPECT_EQ(std::string(text, size), "x: invalid-arguments\n....x: req-pq-failed (closed)\n");
    std::free(text);
}

} // namespace
