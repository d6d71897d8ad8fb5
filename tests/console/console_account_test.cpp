// One-shot account commands, offline: the JSON line writer (escaping any
// bytes, dates), and the refusals that come before any exchange.
#include "tg_console_account.h"

#include "support/kw_capture.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Escapes into a fixed buffer. A return at or beyond capacity marks an overflow, and the partial
// output is shown so a test can see where it stopped.
std::string escaped(const std::string &in, size_t capacity = 256)
{
    char out[256];
    const size_t n = tg_json_escape(in.data(), in.size(), out, capacity);
    if (n >= capacity)
        return "<overflow:" + std::string(out) + ">";
    EXPECT_EQ(n, std::strlen(out));
    return out;
}

TEST(AccountJson, Escaping)
{
    struct row {
        std::string in, out;
    };
    // Quote and backslash get short escapes. C0 and C1 controls, DEL and the two Unicode line and
    // paragraph separators become u escapes, and valid UTF-8 passes through. Each byte that does
    // not start or continue a valid sequence, including overlong forms and encoded surrogates,
    // becomes one replacement escape, so a cut three-byte form gives two.
    const row rows[] = {
        {"plain", "plain"},
        {"", ""},
        {"\"q\" \\", "\\\"q\\\" \\\\"},
        {"\n\r\t\b\f", "\\n\\r\\t\\b\\f"},
        {"\x01\x1b[2J\x7f", "\\u0001\\u001b[2J\\u007f"},
        {"\xc2\x85\xc2\x9b", "\\u0085\\u009b"},                 // C1 controls
        {"\xe2\x80\xa8\xe2\x80\xa9", "\\u2028\\u2029"},
        {"caf\xc3\xa9 \xf0\x9f\xab\x96", "caf\xc3\xa9 \xf0\x9f\xab\x96"}, // kept as UTF-8
        {"A\xff" "B", "A\\ufffdB"},                               // a byte that begins nothing
        {"\xc3(", "\\ufffd("},                                    // a cut two-byte form
        {"\xe2\x82", "\\ufffd\\ufffd"},                           // one per byte
        {"\xc0\xaf", "\\ufffd\\ufffd"},                           // overlong
        {"\xed\xa0\x80", "\\ufffd\\ufffd\\ufffd"},                // a surrogate
        {"\x9b", "\\ufffd"},                                      // raw C1 byte
    };
    for (const row &r : rows)
        EXPECT_EQ(escaped(r.in), r.out) << r.in;
}

TEST(AccountJson, EscapingNeverSplitsAnEscape)
{
    // Output stops at the last whole character or escape that leaves room for the terminator. With
    // capacity 5, ab uses 2 of the 4 free bytes, and neither the six-character escape nor the
    // four-byte character fits. abc fits exactly in 4, and abcd keeps abc.
    EXPECT_EQ(escaped("ab\x01", 5), "<overflow:ab>");
    EXPECT_EQ(escaped("ab\xf0\x9f\xab\x96", 5), "<overflow:ab>");
    EXPECT_EQ(escaped("abc", 4), "abc");
    EXPECT_EQ(escaped("abcd", 4), "<overflow:abc>");
}

TEST(AccountJson, Dates)
{
    struct row {
        uint32_t seconds;
        const char *text;
    };
    const row rows[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},
        {1709251199, "2024-02-29T23:59:59Z"},
        {1735689600, "2025-01-01T00:00:00Z"},
        {4102444800u, "2100-01-01T00:00:00Z"},
        {0xFFFFFFFFu, "2106-02-07T06:28:15Z"},
    };
    for (const row &r : rows) {
        // The text is 20 characters plus a terminator. The rows include leap days, a century year
        // and the largest 32-bit value.
        char text[21];
        tg_format_iso8601_utc(r.seconds, text);
        EXPECT_STREQ(text, r.text) << r.seconds;
    }
}

TEST(AccountJson, OneLinePerObject)
{
    char buffer[256];
    const std::string out = kw_capture([&](FILE *f) {
        tg_json_line line;
        tg_json_line_begin(&line, buffer, sizeof buffer, "send-self", "sent");
        tg_json_line_u32(&line, "n", 7);
        tg_json_line_i32(&line, "code", -400);
        // A u64 is passed as high and low halves: 1 and 2 give 4294967296 + 2 = 4294967298.
        tg_json_line_u64(&line, "id", 0x1, 0x2);
        tg_json_line_bool(&line, "ok", 1);
        tg_json_line_null(&line, "none");
        tg_json_line_hex32(&line, "constructor", 0x9015e101);
        tg_json_line_string(&line, "text", "a\"b");
        tg_json_line_string(&line, "missing", nullptr);
        tg_json_line_date(&line, "date", 0);
        EXPECT_EQ(tg_json_line_end(&line, f), 0);
    });
    // Fields follow command and type in call order. hex32 prints a quoted 0x string, a null string
    // prints null, and a date prints its ISO text.
    EXPECT_EQ(out, "{\"command\":\"send-self\",\"type\":\"sent\",\"n\":7,\"code\":-400,"
                   "\"id\":4294967298,\"ok\":true,\"none\":null,\"constructor\":\"0x9015e101\","
                   "\"text\":\"a\\\"b\",\"missing\":null,\"date\":\"1970-01-01T00:00:00Z\"}\n");
    const std::string none = kw_capture([&](FILE *f) {
        tg_json_line line;
        // Only 40 bytes are given, so the string cannot fit. end returns 2 and prints nothing.
        tg_json_line_begin(&line, buffer, 40, "send-self", "sent");
        tg_json_line_string(&line, "text", "far too long for forty bytes");
        EXPECT_EQ(tg_json_line_end(&line, f), 2);
    });
    EXPECT_EQ(none, "") << "an object that does not fit is not printed at all";
}

TEST(AccountCommands, RefusedBeforeAnyExchange)
{
    kw_tempdir tmp;
    const std::string peers = tmp.file("peers.txt");
    FILE *f = std::fopen(peers.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // A one-peer cache whose channel entry has a dash in place of an access hash.
    std::fputs("mtproto-peer-cache-v1\ncount 1 total_dialogs 1 users 0 chats 1\n"
               "peer 1 type channel id 0x0000000000000005 access_hash - top 9 unread 0 "
               "self no bot no username - title Ch\n",
               f);
    std::fclose(f);
    // Port 1 on the loopback: nothing may be sent anyway.
    tg_mtproto_query_target target{"127.0.0.1", "1", "missing-auth.bin", 2040, 2, 1};
    tg_mtproto_auth_context ctx{};
    struct row {
        const char *index;
        uint32_t message_id;
        const char *line;
    };
    // Message id 0 is refused as invalid arguments. Index 1 finds the channel, but it has no
    // access hash, and index 2 is not in the cache. Each case returns 2 and leaves the context
    // unconnected.
    const row rows[] = {
        {"1", 0, "mtproto deleteMessages: invalid-arguments\n"},
        {"1", 5, "mtproto deleteMessages: channel without access_hash\n"},
        {"2", 5, "mtproto deleteMessages: peer-cache-index-not-found\n"},
    };
    for (const row &r : rows) {
        int rc = -1;
        const std::string out = kw_capture([&](FILE *s) {
            rc = tg_mtproto_auth_delete_peer_on_context(&target, &ctx, peers.c_str(), r.index,
                                                        r.message_id, s);
        });
        EXPECT_EQ(rc, 2);
        EXPECT_EQ(out, r.line);
        EXPECT_EQ(ctx.connected, 0);
    }
    const std::string out = kw_capture([&](FILE *s) {
        EXPECT_EQ(tg_mtproto_auth_send_peer_on_context(&target, &ctx, peers.c_str(), "1", "",
                                                       0, nullptr, s),
                  2);
        EXPECT_EQ(tg_mtproto_auth_get_dialogs("h", "1", "2040", "a", "2", "0", s), 2);
        EXPECT_EQ(tg_mtproto_auth_get_history_self("h", "1", "2040", "a", "2", "101", s), 2);
    });
    // All three calls are refused with invalid arguments, and each prints one line naming its
    // method.
    EXPECT_EQ(out, "mtproto messages.sendMessage(peer): invalid-arguments\n"
                   "mtproto messages.getDialogs: invalid-arguments\n"
                   "mtproto messages.getHistory(self): invalid-arguments\n");
}

} // namespace
