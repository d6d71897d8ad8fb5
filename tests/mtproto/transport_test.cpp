#include "tg_mtproto_transport.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

Bytes pattern(uint32_t n)
{
    Bytes b(n);
    for (uint32_t i = 0; i < n; ++i)
        b[i] = static_cast<uint8_t>(i * 31 + 7);
    return b;
}

Bytes cat(Bytes a, const Bytes &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(Framing, Layouts)
{
    struct Case {
        bool abridged;
        uint32_t length;
        Bytes head; // bytes before the payload
    } cases[] = {
        {true, 0, {0x00}},
        {true, 4, {0x01}},
        {true, 40, {0x0A}},
        {true, 504, {0x7E}},
        {true, 508, {0x7F, 0x7F, 0x00, 0x00}},
        {true, 4 * 0x012345, {0x7F, 0x45, 0x23, 0x01}},
        {false, 0, {0, 0, 0, 0}},
        {false, 40, {0x28, 0, 0, 0}},
        {false, 508, {0xFC, 0x01, 0, 0}},
    };
    for (const Case &c : cases) {
        Bytes payload = pattern(c.length);
        Bytes out(c.length + 8, 0xCC);
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, out.data(), static_cast<uint32_t>(out.size()));
        const void *src = c.length ? payload.data() : nullptr;
        tg_mtproto_tl_status s = c.abridged
                                     ? tg_mtproto_write_abridged_packet(&w, src, c.length)
                                     : tg_mtproto_write_intermediate_packet(&w, src, c.length);
        ASSERT_EQ(s, TG_MTPROTO_TL_OK) << c.length;
        out.resize(w.position);
        EXPECT_EQ(out, cat(c.head, payload)) << c.abridged << " " << c.length;
    }
}

TEST(Framing, MarkersAndRefusals)
{
    uint8_t out[64] = {};
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    ASSERT_EQ(tg_mtproto_write_abridged_init(&w), TG_MTPROTO_TL_OK);
    ASSERT_EQ(tg_mtproto_write_intermediate_init(&w), TG_MTPROTO_TL_OK);
    EXPECT_EQ(Bytes(out, out + w.position), (Bytes{0xEF, 0xEE, 0xEE, 0xEE, 0xEE}));

    const uint8_t p[8] = {};
    struct Case {
        uint32_t length;
        const void *payload;
        tg_mtproto_tl_status want;
    } cases[] = {
        {6, p, TG_MTPROTO_TL_INVALID_ARGUMENT},
        {4, nullptr, TG_MTPROTO_TL_INVALID_ARGUMENT},
        {1u << 26, p, TG_MTPROTO_TL_INVALID_DATA}, // 2^24 words
        {64, p, TG_MTPROTO_TL_BUFFER_TOO_SMALL},   // room for the prefix only
    };
    for (const Case &c : cases) {
        tg_mtproto_tl_writer_init(&w, out, sizeof out);
        EXPECT_EQ(tg_mtproto_write_abridged_packet(&w, c.payload, c.length), c.want) << c.length;
        tg_mtproto_tl_writer_init(&w, out, sizeof out);
        EXPECT_EQ(tg_mtproto_write_intermediate_packet(&w, c.payload, c.length), c.want)
            << c.length;
    }
}

TEST(Framing, PlainMessage)
{
    Bytes payload = pattern(20);
    Bytes out(40);
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out.data(), 40);
    ASSERT_EQ(tg_mtproto_write_plain_message(&w, 0x11223344u, 0x55667788u, payload.data(), 20),
              TG_MTPROTO_TL_OK);
    EXPECT_EQ(out, cat({0, 0, 0, 0, 0, 0, 0, 0, 0x88, 0x77, 0x66, 0x55, 0x44, 0x33, 0x22, 0x11,
                        0x14, 0, 0, 0},
                       payload));
    tg_mtproto_tl_writer_init(&w, out.data(), 40);
    EXPECT_EQ(tg_mtproto_write_plain_message(&w, 0, 0, nullptr, 4), TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(w.position, 0u);
    tg_mtproto_tl_writer_init(&w, out.data(), 40);
    EXPECT_EQ(tg_mtproto_write_plain_message(&w, 0, 0, payload.data(), 24),
              TG_MTPROTO_TL_BUFFER_TOO_SMALL);
}

TEST(Framing, SelfTests)
{
    EXPECT_EQ(tg_mtproto_transport_self_test(), 0);
    EXPECT_EQ(tg_mtproto_envelope_self_test(), 0);
}

// A connected local socket pair: `conn` is ours, `peer` plays the server.
struct Pair {
    int fds[2] = {-1, -1};
    tg_net_connection conn{};
    Pair()
    {
        EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        conn.socket = fds[0];
        conn.open = 1;
    }
    ~Pair()
    {
        tg_net_close(&conn);
        close_peer();
    }
    void close_peer()
    {
        if (fds[1] >= 0)
            close(fds[1]);
        fds[1] = -1;
    }
    void send(const Bytes &b)
    {
        if (!b.empty()) {
            EXPECT_EQ(::write(fds[1], b.data(), b.size()), static_cast<ssize_t>(b.size()));
        }
    }
};

struct TimeoutGuard {
    unsigned old = tg_net_connect_timeout_seconds();
    explicit TimeoutGuard(unsigned s) { tg_net_set_connect_timeout_seconds(s); }
    ~TimeoutGuard() { tg_net_set_connect_timeout_seconds(old); }
};

TEST(AbridgedReceive, PeerBehaviours)
{
    TimeoutGuard timeout(1);
    struct Case {
        const char *what;
        Bytes sent;
        bool close_after;
        uint32_t capacity;
        tg_net_status want;
        uint32_t length; // announced length
    } cases[] = {
        {"short prefix", cat({0x0A}, pattern(40)), false, 64, TG_NET_OK, 40},
        {"long prefix", cat({0x7F, 0x7F, 0, 0}, pattern(508)), false, 508, TG_NET_OK, 508},
        {"0xFF also long", cat({0xFF, 0x02, 0, 0}, pattern(8)), false, 8, TG_NET_OK, 8},
        {"empty packet", {0x00}, false, 0, TG_NET_OK, 0},
        {"above capacity", cat({0x05}, pattern(20)), false, 16, TG_NET_RECV_FAILED, 20},
        {"closed at once", {}, true, 16, TG_NET_CLOSED, 0},
        {"closed in prefix", {0x7F, 0x01}, true, 16, TG_NET_CLOSED, 0},
        {"closed in payload", cat({0x02}, pattern(5)), true, 16, TG_NET_CLOSED, 8},
        {"stall before", {}, false, 16, TG_NET_TIMEOUT, 0},
        {"stall in prefix", {0x80, 0x01}, false, 16, TG_NET_RECV_FAILED, 0},
        {"stall in payload", cat({0x02}, pattern(4)), false, 16, TG_NET_RECV_FAILED, 8},
    };
    for (const Case &c : cases) {
        Pair pair;
        pair.send(c.sent);
        if (c.close_after)
            pair.close_peer();
        Bytes buffer(c.capacity + 4, 0xEE);
        uint32_t length = 12345;
        char error[TG_MTPROTO_ERROR_TEXT_SIZE];
        EXPECT_EQ(tg_mtproto_recv_abridged_packet(&pair.conn, buffer.data(), c.capacity, &length,
                                                  error),
                  c.want)
            << c.what;
        EXPECT_EQ(length, c.length) << c.what;
        if (c.want == TG_NET_OK) {
            const size_t head = c.sent.size() - c.length;
            EXPECT_TRUE(std::equal(c.sent.begin() + static_cast<long>(head), c.sent.end(),
                                   buffer.begin()))
                << c.what;
        }
        if (c.what == std::string("above capacity")) {
            // Nothing of the payload was read: it is still waiting.
            Bytes rest(20);
            EXPECT_EQ(tg_mtproto_recv_exact(&pair.conn, rest.data(), 20, error), TG_NET_OK);
            EXPECT_EQ(rest, pattern(20));
            EXPECT_EQ(buffer[0], 0xEE);
        }
    }
}

TEST(AbridgedReceive, ArrivingInPieces)
{
    Pair pair;
    Bytes packet = cat({0x7F, 0x40, 0x00, 0x00}, pattern(256));
    packet = cat(packet, cat({0x01}, pattern(4)));
    std::thread writer([&] {
        for (uint8_t b : packet) {
            EXPECT_EQ(::write(pair.fds[1], &b, 1), 1);
            std::this_thread::yield();
        }
    });
    Bytes buffer(300);
    uint32_t length = 0;
    EXPECT_EQ(tg_mtproto_recv_abridged_packet(&pair.conn, buffer.data(), 300, &length, nullptr),
              TG_NET_OK);
    EXPECT_EQ(length, 256u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 256), pattern(256));
    EXPECT_EQ(tg_mtproto_recv_abridged_packet(&pair.conn, buffer.data(), 300, &length, nullptr),
              TG_NET_OK);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + 4), pattern(4));
    writer.join();
}

TEST(SendAll, EverythingArrives)
{
    Pair pair;
    const Bytes data = pattern(300000); // more than one socket buffer
    Bytes got;
    std::thread reader([&] {
        uint8_t chunk[4096];
        ssize_t n;
        while ((n = ::read(pair.fds[1], chunk, sizeof chunk)) > 0)
            got.insert(got.end(), chunk, chunk + n);
    });
    char error[TG_MTPROTO_ERROR_TEXT_SIZE];
    EXPECT_EQ(tg_mtproto_send_all(&pair.conn, data.data(), static_cast<uint32_t>(data.size()),
                                  error),
              TG_NET_OK);
    EXPECT_EQ(tg_mtproto_send_all(&pair.conn, nullptr, 0, error), TG_NET_OK);
    tg_net_close(&pair.conn);
    reader.join();
    EXPECT_EQ(got, data);

    tg_net_connection closed;
    tg_net_connection_init(&closed);
    EXPECT_EQ(tg_mtproto_send_all(&closed, data.data(), 4, error), TG_NET_CLOSED);
    uint8_t b[4];
    EXPECT_EQ(tg_mtproto_recv_exact(&closed, b, 4, error), TG_NET_CLOSED);
    EXPECT_EQ(tg_mtproto_recv_exact(&closed, b, 0, error), TG_NET_OK);
    uint32_t length = 0;
    EXPECT_EQ(tg_mtproto_recv_abridged_packet(&closed, b, 4, nullptr, error),
              TG_NET_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_recv_abridged_packet(&closed, b, 4, &length, error), TG_NET_CLOSED);
}

} // namespace
