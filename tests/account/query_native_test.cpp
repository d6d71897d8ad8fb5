// Exchange limits against a scripted loopback peer that answers with
// messages sealed under the test's own key and session.
#include "tg_deadline.h"
#include "tg_mtproto_encrypted.h"
#include "tg_mtproto_query.h"
#include "tg_mtproto_transport.h"
#include "platform/local_peer.h"

#include <gtest/gtest.h>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <string>
#include <vector>

namespace {

struct scripted_session {
    tg_mtproto_auth_context ctx{};
    scripted_session()
    {
        for (int i = 0; i < 256; ++i)
            ctx.auth_key[i] = static_cast<uint8_t>(i * 7 + 3);
        // Every scripted session is a new one, as after loading a context.
        static uint8_t sessions = 0;
        for (int i = 0; i < 8; ++i)
            ctx.session.session_id[i] = static_cast<uint8_t>(0xa0 + i);
        ctx.session.session_id[7] = ++sessions;
        ctx.session.seq_no = 1;
        tg_mtproto_auth_key_id(ctx.auth_key, &ctx.session.auth_key_id_hi,
                               &ctx.session.auth_key_id_lo);
    }
    // One server message carrying `body`, framed as an abridged packet.
    std::vector<uint8_t> server_packet(const std::vector<uint8_t> &body, uint32_t id_lo,
                                       uint32_t id_hi = 0x60000000) const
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
                      id_hi, id_lo, 2, body.data(), static_cast<uint32_t>(body.size()),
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

// Answers the query with `replies`, each after `pause_ms`, byte by byte when
// `trickle` is set.
run_result exchange(scripted_session &s, std::vector<std::vector<uint8_t>> replies,
                    uint32_t packet_limit, int pause_ms = 0, bool trickle = false)
{
    local_peer peer(peer_mode::accept_silent, "127.0.0.1", false);
    peer.start([&replies, pause_ms, trickle](int fd) {
        uint8_t query[4096];
        if (recv(fd, query, sizeof query, 0) <= 0) // the query
            return;
        for (const auto &r : replies) {
            for (size_t at = 0; at < r.size();) {
                if (pause_ms > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms));
                size_t n = trickle ? 1 : r.size() - at;
                if (send(fd, r.data() + at, n, MSG_NOSIGNAL) <= 0)
                    return;
                at += n;
            }
        }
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
    scripted_session t;
    r = exchange(t, {t.server_packet({}, 0x01)}, 5);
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

int g_collected = 0;
void count_collected(const uint8_t *, uint32_t) { ++g_collected; }

TEST(ServerMessageIds, RefusedMessagesAreNeitherUsedNorCollected)
{
    // Each refused message carries a constructor that would end the exchange
    // if it were read; only the last one is fresh.
    scripted_session s;
    const uint32_t t = 0x60000000;
    auto first = s.server_packet(word(0xe317af7e), 0x05, t); // accepted, sets the clock
    std::vector<std::vector<uint8_t>> replies = {
        first,
        first,                                             // replayed packet
        s.server_packet(word(0x11111111), 0x06, t),        // even id: not a server's
        s.server_packet(word(0x22222222), 0x05, t),        // repeated id
        s.server_packet(word(0x33333333), 0x09, t - 301),  // older than 300 s
        s.server_packet(word(0x44444444), 0x0d, t + 31),   // more than 30 s ahead
        s.server_packet(word(0x12345678), 0x11, t + 1),
    };
    g_collected = 0;
    tg_mtproto_set_update_collector(count_collected);
    run_result r = exchange(s, replies, 20);
    tg_mtproto_set_update_collector(nullptr);
    EXPECT_EQ(r.rc, 2);
    EXPECT_EQ(r.out, "q: encrypted-response-unexpected constructor 0x12345678\n");
    EXPECT_EQ(g_collected, 2);
}

TEST(ServerMessageIds, CheckTable)
{
    static tg_mtproto_engine_work work{};
    tg_mtproto_auth_context ctx{};
    ctx.session.session_id[0] = 0x42;
    const uint32_t now = 1700000000;
    struct row {
        uint32_t hi, lo;
        tg_mtproto_server_id_check want;
    } rows[] = {
        {now, 0x01, TG_MTPROTO_SERVER_ID_OK},       // before any: no clock yet
        {now, 0x01, TG_MTPROTO_SERVER_ID_REPEATED}, // recorded below
        {now, 0x03, TG_MTPROTO_SERVER_ID_OK},
        {now, 0x04, TG_MTPROTO_SERVER_ID_EVEN},
        {now, 0x02, TG_MTPROTO_SERVER_ID_EVEN},
        {now - 300, 0x05, TG_MTPROTO_SERVER_ID_OK},
        {now - 301, 0x05, TG_MTPROTO_SERVER_ID_TOO_OLD},
        {now + 30, 0x05, TG_MTPROTO_SERVER_ID_OK},
        {now + 31, 0x05, TG_MTPROTO_SERVER_ID_TOO_NEW},
    };
    bool first = true;
    for (const row &r : rows) {
        EXPECT_EQ(tg_mtproto_engine_check_server_id(&work, &ctx, r.hi, r.lo, now), r.want)
            << std::hex << r.hi << ":" << r.lo;
        if (first) { // accept it as a receive would
            work.seen[0][0] = r.hi;
            work.seen[0][1] = r.lo;
            work.seen_count = 1;
            work.seen_next = 1;
            work.clock_known = 1;
            first = false;
        }
    }
    // A new session forgets the ids and the clock of the old one.
    ctx.session.session_id[0] = 0x43;
    EXPECT_EQ(tg_mtproto_engine_check_server_id(&work, &ctx, now, 0x01, now),
              TG_MTPROTO_SERVER_ID_OK);
    EXPECT_EQ(tg_mtproto_engine_check_server_id(&work, &ctx, now - 9999, 0x01, now),
              TG_MTPROTO_SERVER_ID_OK);
    EXPECT_STREQ(tg_mtproto_server_id_check_name(TG_MTPROTO_SERVER_ID_TOO_OLD), "too-old");
    EXPECT_STREQ(tg_mtproto_server_id_check_name(99), "unknown");
}

// A clock a hundred times faster than time: the exchange's 44-second limit
// comes after less than half a second of the test's time.
constexpr uint64_t kClockSpeed = 100;
uint64_t fast_clock()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<uint64_t>(
               std::chrono::duration_cast<std::chrono::milliseconds>(now).count()) *
           kClockSpeed;
}

TEST(ExchangeDeadline, ATricklingServerCannotHoldTheExchange)
{
    // A large packet announced, then one byte every 2 seconds of the fast
    // clock: the exchange still ends at its 44-second limit, as no answer,
    // long before the packet could be complete (128 seconds).
    scripted_session s;
    std::vector<uint8_t> slow = {0x7f, 0x00, 0x10, 0x00};
    slow.resize(4 + 64, 0xab);
    tg_deadline_set_clock(fast_clock);
    const uint64_t start = tg_platform_monotonic_ms();
    run_result r = exchange(s, {slow}, 600, 2000 / kClockSpeed, true);
    const uint64_t elapsed = tg_platform_monotonic_ms() - start;
    tg_deadline_set_clock(nullptr);
    EXPECT_EQ(r.rc, 3);
    EXPECT_EQ(r.out, "q: rpc-response-not-received\n");
    // Ended by the exchange's own limit, not before it.
    EXPECT_GE(elapsed, uint64_t{TG_MTPROTO_EXCHANGE_SECONDS} * 1000);
}
