// Exchange limits against a scripted loopback peer that answers with
// messages sealed under the test's own key and session.
#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_transport.h"
#include "platform/local_peer.h"

#include <gtest/gtest.h>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

struct scripted_session {
    tg_mtproto_auth_context ctx{};
    scripted_session()
    {
        for (int i = 0; i < 256; ++i)
            ctx.auth_key[i] = static_cast<uint8_t>(i * 7 + 3);
        for (int i = 0; i < 8; ++i)
            ctx.session.session_id[i] = static_cast<uint8_t>(0xa0 + i);
        ctx.session.seq_no = 1;
        tg_mtproto_auth_key_id(ctx.auth_key, &ctx.session.auth_key_id_hi,
                               &ctx.session.auth_key_id_lo);
    }
    // One server message carrying `body`, framed as an abridged packet.
    std::vector<uint8_t> server_packet(const std::vector<uint8_t> &body, uint32_t id_lo) const
    {
        std::vector<uint8_t> envelope(24 + 32 + body.size() + 32), packet(envelope.size() + 4);
        uint8_t padding[32] = {};
        uint32_t pad = 12;
        while ((body.size() + pad) % 16 != 0)
            ++pad;
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, envelope.data(), static_cast<uint32_t>(envelope.size()));
        EXPECT_EQ(tg_mtproto_write_encrypted_message_dir(
                      &w, TG_MTPROTO_FROM_SERVER, ctx.auth_key, 0, 0, ctx.session.session_id,
                      0x60000000, id_lo, 2, body.data(), static_cast<uint32_t>(body.size()),
                      padding, pad),
                  TG_MTPROTO_TL_OK);
        tg_mtproto_tl_writer t;
        tg_mtproto_tl_writer_init(&t, packet.data(), static_cast<uint32_t>(packet.size()));
        EXPECT_EQ(tg_mtproto_write_abridged_packet(&t, envelope.data(), w.position),
                  TG_MTPROTO_TL_OK);
        packet.resize(t.position);
        return packet;
    }
};

std::vector<uint8_t> word(uint32_t v)
{
    std::vector<uint8_t> b(4);
    tg_mtproto_store_le32(b.data(), v);
    return b;
}

struct run_result {
    int rc;
    std::string out;
};

run_result exchange(scripted_session &s, std::vector<std::vector<uint8_t>> replies,
                    uint32_t packet_limit)
{
    local_peer peer(peer_mode::accept_silent, "127.0.0.1", false);
    peer.start([&replies](int fd) {
        uint8_t query[4096];
        if (recv(fd, query, sizeof query, 0) <= 0) // the query
            return;
        for (const auto &r : replies)
            (void)send(fd, r.data(), r.size(), MSG_NOSIGNAL);
        while (recv(fd, query, sizeof query, 0) > 0) { // acknowledgements
        }
    });
    char error[160];
    EXPECT_EQ(tg_net_connect(&s.ctx.connection, "127.0.0.1", std::to_string(peer.port).c_str(),
                             error, sizeof error),
              TG_NET_OK);
    s.ctx.connected = 1;
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    const uint8_t query[4] = {0x6b, 0x18, 0xf9, 0xc4};
    tg_mtproto_rpc_result result{};
    int rc = tg_mtproto_send_encrypted_query_limited(&s.ctx, query, 4, &result, out, "q",
                                                     packet_limit);
    std::fclose(out);
    std::string printed(text, size);
    std::free(text);
    tg_mtproto_close_auth_context(&s.ctx);
    return {rc, printed};
}

TEST(ExchangeLimits, AnUpdateUsesUpTheOnlyPacket)
{
    scripted_session s;
    auto update = s.server_packet(word(0xe317af7e), 0x01); // updatesTooLong
    run_result r = exchange(s, {update}, 1);
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out, "q: rpc-response-not-received\n");
}

TEST(ExchangeLimits, UnknownConstructorsAndShortMessages)
{
    scripted_session s;
    run_result r = exchange(s, {s.server_packet(word(0x12345678), 0x01)}, 5);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "q: encrypted-response-unexpected constructor 0x12345678\n");
    scripted_session t; // the same session id: the server's ids go on
    r = exchange(t, {t.server_packet({}, 0x05)}, 5);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "q: encrypted-response-unexpected constructor 0x00000000\n");
}

TEST(ExchangeLimits, RefusesWithoutAConnection)
{
    scripted_session s;
    const uint8_t query[4] = {1, 2, 3, 4};
    tg_mtproto_rpc_result result;
    EXPECT_EQ(tg_mtproto_send_encrypted_query_limited(&s.ctx, query, 4, &result, stdout, "q", 5),
              2);
}

} // namespace
