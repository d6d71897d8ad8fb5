// The link's obfuscated transport: key derivation and header against fixed
// vectors (computed independently from the published description), the
// forbidden first words, the padded framing and its removal, and a loop-back
// over a socket pair in both directions.
#include "tg_mtproto_link.h"

#include "tg_mtproto_transport.h"
#include "tg_mtproto_wipe.h"
#include "tg_deadline.h"
#include "tg_platform.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Reads the string two hex digits at a time, so "0a1b" gives {0x0a, 0x1b}; an odd last digit is
// dropped by the i + 1 bound, and a non-hex pair makes std::stoul throw.
Bytes hex(const std::string &h)
{
    Bytes out;
    for (size_t i = 0; i + 1 < h.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(h.substr(i, 2), nullptr, 16)));
    return out;
}

// Byte i is i * 7 + 3 cut to 8 bits, so bytes 0, 1 and 37 are 3, 10 and 6 (262 wraps). The same 64
// bytes every run keep the expected headers fixed.
Bytes fixed_random()
{
    Bytes r(64);
    for (size_t i = 0; i < 64; ++i)
        r[i] = static_cast<uint8_t>(i * 7 + 3);
    return r;
}

TEST(Obfuscation, HeaderKeysAndStreamsFromFixedInputs)
{
    const Bytes secret_a = hex("009e604a6e419cd6a010ed980eea3d8a");
    const Bytes secret_b = hex("0123456789abcdef0123456789abcdef");
    // These 112 hex digits are the first 56 bytes of fixed_random unchanged, so each case expects
    // header bytes 0..55 to go out as given and checks only the 8-byte tail.
    const std::string prefix = "030a11181f262d343b424950575e656c737a81888f969da4abb2b9c0c7ced5dc"
                               "e3eaf1f8ff060d141b222930373e454c535a61686f767d84";
    struct Case {
        uint32_t tag;
        int16_t dc;
        const Bytes *secret;
        std::string tail;  // header bytes 56..64 as sent
        std::string frame; // an 8-byte payload framed intermediate, encrypted
        std::string back;  // the first 16 bytes of the receiving keystream
    } cases[] = {
        {TG_MTPROTO_TAG_INTERMEDIATE, 2, nullptr, "27a3e26acbdb9f1d", "98a57ab49ddfd73e2dae9d54",
         "2064aaf65bc017aa009c2ef46694423c"},
        {TG_MTPROTO_TAG_PADDED, -4, &secret_a, "e95e747fd16b1fa2", "1a13cecf671108245f50e764",
         "2d42bac7e2be50b4ddf812f2859eb473"},
        {TG_MTPROTO_TAG_INTERMEDIATE, 10002, &secret_b, "fbf193fad2e46718",
         "ce650d616435d94e0f532e4c", "43a99683179c157327e17c7b2a18820a"},
    };
    const Bytes random = fixed_random();
    for (const Case &c : cases) {
        tg_mtproto_transport t{};
        uint8_t header[64];
        // A case without a secret passes a null pointer.
        tg_mtproto_obfuscated_start(random.data(), c.tag, c.dc,
                                    c.secret != nullptr ? c.secret->data() : nullptr, header, &t);
        EXPECT_EQ(Bytes(header, header + 64), hex(prefix + c.tail)) << c.dc;

        // Intermediate framing is set by hand after start, so every case frames the same way
        // whatever tag it put in the header.
        t.framing = TG_MTPROTO_FRAMING_INTERMEDIATE;
        const uint8_t payload[8] = {0x40, 0x41, 0x42, 0x43, 0x44, 0x45, 0x46, 0x47};
        uint8_t framed[16];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, framed, sizeof framed);
        ASSERT_EQ(tg_mtproto_link_frame(&t, &w, payload, 8), TG_MTPROTO_TL_OK);
        // Intermediate framing is a 4-byte length followed by the payload: 4 + 8 = 12 bytes.
        ASSERT_EQ(w.position, 12u);
        tg_aes256_ctr_apply(&t.send, framed, 12);
        EXPECT_EQ(Bytes(framed, framed + 12), hex(c.frame)) << c.dc;

        uint8_t stream[16] = {};
        // CTR over zeros yields the bare keystream, so this checks the receiving key and IV
        // without needing any server bytes.
        tg_aes256_ctr_apply(&t.receive, stream, 16);
        EXPECT_EQ(Bytes(stream, stream + 16), hex(c.back)) << c.dc;
        // Clears the key material before the next case reuses the stack slot.
        tg_mtproto_wipe(&t, sizeof t);
    }
}

TEST(Obfuscation, ForbiddenFirstWords)
{
    struct Case {
        const char *head; // the first 8 bytes
        int allowed;
    } cases[] = {
        {"0102030405060708", 1}, {"ef02030405060708", 0}, {"4845414405060708", 0},
        {"504f535405060708", 0}, {"4745542005060708", 0}, {"4f50544905060708", 0},
        {"1603010205060708", 0}, {"dddddddd05060708", 0}, {"eeeeeeee05060708", 0},
        {"0102030400000000", 0}, {"eeeeeeef05060708", 1}, {"0102030400000001", 1},
    };
    for (const Case &c : cases) {
        // A fresh copy each case leaves bytes 8..63 as fixed_random and varies only the first 8.
        Bytes random = fixed_random();
        const Bytes head = hex(c.head);
        std::memcpy(random.data(), head.data(), 8);
        // The function is expected to return 1 or 0. The last rows show that a first word one byte
        // off a refused value is accepted, and so is a second word that is not all zero.
        EXPECT_EQ(tg_mtproto_obfuscated_random_allowed(random.data()), c.allowed) << c.head;
    }
}

TEST(PaddedIntermediate, MessageLengthInsideAPacket)
{
    // Builds a plain-style packet: 16 zero bytes, then a little-endian body length at 16..19 (only
    // its low 16 bits are used), then 0xAB filler.
    auto plain = [](uint32_t body, uint32_t total) {
        Bytes p(total, 0xAB);
        std::memset(p.data(), 0, 16);
        p[16] = static_cast<uint8_t>(body);
        p[17] = static_cast<uint8_t>(body >> 8);
        p[18] = p[19] = 0;
        return p;
    };
    // Filler of 0x5A makes the first bytes non-zero, so this packet is not taken as plain.
    auto encrypted = [](uint32_t total) { return Bytes(total, 0x5A); };
    struct Case {
        Bytes packet;
        uint32_t expect;
    } cases[] = {
        {plain(20, 40), 40},   {plain(20, 55), 40},  {plain(40, 40), 40}, // a body too long: whole
        {encrypted(24 + 32), 56}, {encrypted(24 + 32 + 15), 56}, {encrypted(4), 4},
        {encrypted(23), 23},   {Bytes{}, 0},
    };
    for (const Case &c : cases)
        EXPECT_EQ(tg_mtproto_padded_message_length(c.packet.data(),
                                                    static_cast<uint32_t>(c.packet.size())),
                  c.expect)
            << c.packet.size();
}

TEST(PaddedIntermediate, FramingAddsAtMostFifteenBytes)
{
    tg_mtproto_transport t{};
    t.framing = TG_MTPROTO_FRAMING_PADDED;
    Bytes payload(40);
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<uint8_t>(i);
    // Padding changes from call to call, so 64 rounds test the bounds on many draws.
    for (int round = 0; round < 64; ++round) {
        uint8_t out[64];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, out, sizeof out);
        ASSERT_EQ(tg_mtproto_link_frame(&t, &w, payload.data(), 40), TG_MTPROTO_TL_OK);
        // The length prefix is little-endian and counts the payload plus its padding.
        const uint32_t length = out[0] | out[1] << 8 | out[2] << 16 | static_cast<uint32_t>(out[3]) << 24;
        EXPECT_GE(length, 40u);
        EXPECT_LE(length, 40u + TG_MTPROTO_TRANSPORT_PADDING_MAX);
        // The writer stopping at 4 + length shows that the padding follows the payload and nothing
        // else is written.
        EXPECT_EQ(w.position, 4 + length);
        EXPECT_EQ(Bytes(out + 4, out + 44), payload);
    }
    uint8_t out[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out, sizeof out);
    // A 6-byte payload is expected to be refused.
    EXPECT_EQ(tg_mtproto_link_frame(&t, &w, payload.data(), 6), TG_MTPROTO_TL_INVALID_ARGUMENT);
}

// Owns both ends of an AF_UNIX stream pair. If socketpair fails, server stays -1 and the test
// stops at its ASSERT.
struct socket_pair {
    tg_net_connection client{-1, 0};
    int server = -1;
    socket_pair()
    {
        int fds[2];
        if (socketpair(AF_UNIX, SOCK_STREAM, 0, fds) == 0) {
            client.socket = fds[0];
            client.open = 1;
            server = fds[1];
        }
    }
    ~socket_pair()
    {
        tg_net_close(&client);
        // The test closes server itself and sets it to -1 so that the destructor does not close it
        // a second time.
        if (server >= 0)
            close(server);
    }
};

// The proxy's side is the same two streams the other way round: what the
// client sends decrypts under its sending stream, what comes back is
// encrypted under its receiving stream.
TEST(Obfuscation, LoopBackBothWaysWithPaddingTakenOff)
{
    const Bytes random = fixed_random();
    const Bytes secret = hex("0123456789abcdef0123456789abcdef");
    tg_mtproto_transport t{};
    uint8_t header[64];
    tg_mtproto_obfuscated_start(random.data(), TG_MTPROTO_TAG_PADDED, 2, secret.data(), header,
                                &t);
    t.framing = TG_MTPROTO_FRAMING_PADDED;
    t.obfuscated = 1;
    t.mtproxy = 1;
    // Copied before any traffic, so each proxy stream is at the same keystream position as its
    // client counterpart.
    tg_aes256_ctr proxy_receive = t.send;
    tg_aes256_ctr proxy_send = t.receive;
    socket_pair pair;
    ASSERT_GE(pair.server, 0);

    // Client to proxy: a 24-byte plain message.
    Bytes message(24, 0);
    // Body length 4 in the plain layout, so the message is 20 + 4 = 24 bytes long.
    message[16] = 4;
    message[20] = 0x77;
    uint8_t packet[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, packet, sizeof packet);
    ASSERT_EQ(tg_mtproto_link_frame(&t, &w, message.data(), 24), TG_MTPROTO_TL_OK);
    const uint32_t sent = w.position;
    ASSERT_EQ(tg_mtproto_link_send(&t, &pair.client, packet, sent, nullptr), TG_NET_OK);
    uint8_t wire[64];
    // The bytes on the wire are expected to be the framed packet under the sending stream, so
    // decrypting with the copied stream recovers the message at offset 4.
    ASSERT_EQ(read(pair.server, wire, sent), static_cast<ssize_t>(sent));
    tg_aes256_ctr_apply(&proxy_receive, wire, sent);
    EXPECT_EQ(Bytes(wire + 4, wire + 28), message);

    // Proxy to client: the same message with 9 bytes of padding, then a close.
    uint8_t back[4 + 24 + 9];
    // Length 33 = 24 message bytes + 9 padding bytes, little-endian.
    back[0] = 33;
    back[1] = back[2] = back[3] = 0;
    std::memcpy(back + 4, message.data(), 24);
    std::memset(back + 28, 0xC3, 9);
    tg_aes256_ctr_apply(&proxy_send, back, sizeof back);
    ASSERT_EQ(write(pair.server, back, sizeof back), static_cast<ssize_t>(sizeof back));
    uint8_t received[64];
    uint32_t length = 0;
    // Allows 20 seconds on the monotonic clock for all three receives.
    const int64_t deadline = static_cast<int64_t>(tg_platform_monotonic_ms()) + 20000;
    ASSERT_EQ(tg_mtproto_link_recv_until(&t, &pair.client, received, sizeof received, &length,
                                         deadline, nullptr),
              TG_NET_OK);
    // Padding is expected to be removed by the message's own length: 20 + 4 = 24 bytes.
    EXPECT_EQ(Bytes(received, received + length), message);

    // A close after an answer is an ordinary close; before any answer it is
    // the MTProxy refusing the secret.
    close(pair.server);
    pair.server = -1;
    EXPECT_EQ(tg_mtproto_link_recv_until(&t, &pair.client, received, sizeof received, &length,
                                         deadline, nullptr),
              TG_NET_CLOSED);
    // Clearing answered makes the link act as if nothing had come back yet, so the same close must
    // now report the proxy failure instead.
    t.answered = 0;
    EXPECT_EQ(tg_mtproto_link_recv_until(&t, &pair.client, received, sizeof received, &length,
                                         deadline, nullptr),
              TG_NET_PROXY_FAILED);
    // Only the phrase is checked, not the full text.
    EXPECT_NE(std::string(tg_mtproto_net_reason(TG_NET_PROXY_FAILED)).find("wrong secret"),
              std::string::npos);
    EXPECT_STREQ(tg_mtproto_net_reason(TG_NET_TIMEOUT), "timeout");
    tg_mtproto_wipe(&t, sizeof t);
}

} // namespace
