/*
 * Tests the query helpers on bytes built by hand. An rpc_error body is written with the TL writer
 * and handed to the error printer, which turns known messages into fixed lines and everything else
 * into a generic "rpc-error code text" line. Bad-message notifications and message acks are parsed
 * and built against exact byte layouts, and the init-connection wrapper is compared with a fixed
 * header. The quiet-error capture is checked on scratch files to see which line of a log it keeps.
 * Printed output is caught through open_memstream so that it can be compared as a string.
 */
#include "tg_mtproto_query.h"
#include "support/kw_tempdir.h"

#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

// The buffer holds the constructor, the code and the length-prefixed text, with spare room for the
// prefix and padding; it is then cut to what the writer actually used.
std::vector<uint8_t> rpc_error(int32_t code, const std::string &text)
{
    std::vector<uint8_t> out(12 + text.size() + 8);
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, out.data(), static_cast<uint32_t>(out.size()));
    EXPECT_EQ(tg_mtproto_tl_write_u32(&w, TG_MTPROTO_RPC_ERROR), TG_MTPROTO_TL_OK);
    EXPECT_EQ(tg_mtproto_tl_write_u32(&w, static_cast<uint32_t>(code)), TG_MTPROTO_TL_OK);
    EXPECT_EQ(tg_mtproto_tl_write_bytes(&w, text.data(), static_cast<uint32_t>(text.size())),
              TG_MTPROTO_TL_OK);
    out.resize(w.position);
    return out;
}

std::string printed(const std::vector<uint8_t> &error)
{
    tg_mtproto_rpc_result r{};
    r.constructor = TG_MTPROTO_RPC_ERROR;
    // The body starts after the 4-byte constructor, which is passed separately in the constructor
    // field.
    r.body = error.data() + 4;
    r.body_length = static_cast<uint32_t>(error.size() - 4);
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    // 1 means the printer recognised the result as an rpc_error it could read, even when it prints
    // nothing.
    int handled = tg_mtproto_print_rpc_error("mtproto x", &r, out);
    std::fclose(out);
    std::string s(text, size);
    std::free(text);
    EXPECT_EQ(handled, 1);
    return s;
}

TEST(RpcError, Table)
{
    // An empty expected line means the error is handled silently, as for the two password-needed
    // cases.
    struct Case {
        int32_t code;
        const char *message;
        const char *line;
    } cases[] = {
        {401, "SESSION_PASSWORD_NEEDED", ""},
        {400, "PHONE_PASSWORD_PROTECTED", ""},
        {400, "PASSWORD_HASH_INVALID", "mtproto x: password-invalid\n"},
        {400, "SRP_ID_INVALID", "mtproto x: srp-id-invalid\n"},
        {400, "PASSWORD_MISSING", "mtproto x: password-missing\n"},
        {401, "AUTH_KEY_UNREGISTERED",
         "mtproto x: the login has ended (AUTH_KEY_UNREGISTERED); log in again with "
         "--mtproto-start\n"},
        {401, "SESSION_REVOKED",
         "mtproto x: the login has ended (SESSION_REVOKED); log in again with "
         "--mtproto-start\n"},
        {420, "FLOOD_WAIT_300", "mtproto x: flood wait 300 s\n"},
        {400, "API_ID_INVALID",
         "mtproto x: api-id-invalid: the service does not accept this api_id and api_hash (the "
         "API credentials file)\n"},
        {406, "UPDATE_APP_TO_LOGIN",
         "mtproto x: update-app-to-login: the service asks for a newer app before this account "
         "may log in\n"},
        {420, "SLOWMODE_WAIT_7", "mtproto x: flood wait 7 s\n"},
        {420, "FLOOD_WAIT_", "mtproto x: rpc-error 420 FLOOD_WAIT_\n"},
        {400, "PEER_FLOOD", "mtproto x: telegram-refused-send (PEER_FLOOD)\n"},
        {303, "PHONE_MIGRATE_2", "mtproto x: rpc-error 303 PHONE_MIGRATE_2\n"},
        {-500, "INTERNAL", "mtproto x: rpc-error -500 INTERNAL\n"},
    };
    for (const Case &c : cases)
        EXPECT_EQ(printed(rpc_error(c.code, c.message)), c.line) << c.message;
    // Overlong messages are cut to 127 characters, so 200, 300 and 1000 'E's all print the same
    // line.
    for (size_t n : {200u, 300u, 1000u}) {
        EXPECT_EQ(printed(rpc_error(400, std::string(n, 'E'))),
                  "mtproto x: rpc-error 400 " + std::string(127, 'E') + "\n")
            << n << " characters are cut to 127";
    }

    // A result with any other constructor is not an error: the printer returns 0 and writes
    // nothing.
    tg_mtproto_rpc_result other{};
    other.constructor = 0x12345678;
    EXPECT_EQ(tg_mtproto_print_rpc_error("x", &other, stdout), 0);
    // The message takes 1 length byte, 21 characters and 2 padding bytes, so the body is 32 bytes
    // and cutting 8 leaves 24. That is a 20-byte body after the constructor, too short for the 22
    // bytes the string needs.
    auto cut = rpc_error(400, "PASSWORD_HASH_INVALID");
    cut.resize(cut.size() - 8);
    tg_mtproto_rpc_result r{TG_MTPROTO_RPC_ERROR, 0, TG_MTPROTO_RPC_ERROR, cut.data() + 4,
                            static_cast<uint32_t>(cut.size() - 4), nullptr};
    EXPECT_EQ(tg_mtproto_print_rpc_error("x", &r, stdout), 0) << "a cut message is not handled";
}

TEST(ServiceMessages, BadMsgAndAck)
{
    // Seven 32-bit words make the salt notification's 28 bytes, and the checks show where each
    // field lands: the bad message id's high half at offset 8, the error code at 16 and the new
    // salt's high half at 24.
    uint8_t m[28];
    tg_mtproto_store_le32(m, TG_MTPROTO_BAD_SERVER_SALT);
    tg_mtproto_store_le32(m + 4, 0x10);
    tg_mtproto_store_le32(m + 8, 0x5f000000);
    tg_mtproto_store_le32(m + 12, 3);
    tg_mtproto_store_le32(m + 16, 48);
    tg_mtproto_store_le32(m + 20, 0xaabbccdd);
    tg_mtproto_store_le32(m + 24, 0x11223344);
    tg_mtproto_bad_msg bad;
    ASSERT_EQ(tg_mtproto_parse_bad_msg_notification(m, 28, &bad), TG_MTPROTO_TL_OK);
    EXPECT_EQ(bad.is_bad_server_salt, 1);
    EXPECT_EQ(bad.error_code, 48u);
    EXPECT_EQ(bad.bad_msg_id_hi, 0x5f000000u);
    EXPECT_EQ(bad.new_server_salt_hi, 0x11223344u);
    // One byte short of the salt form is reported as truncated rather than as bad data.
    EXPECT_EQ(tg_mtproto_parse_bad_msg_notification(m, 27, &bad), TG_MTPROTO_TL_TRUNCATED);
    tg_mtproto_store_le32(m, TG_MTPROTO_BAD_MSG_NOTIFICATION);
    // The plain notification carries no new salt, so 20 bytes are enough.
    ASSERT_EQ(tg_mtproto_parse_bad_msg_notification(m, 20, &bad), TG_MTPROTO_TL_OK);
    EXPECT_EQ(bad.is_bad_server_salt, 0);
    tg_mtproto_store_le32(m, TG_MTPROTO_PONG);
    // Any other constructor is refused as invalid data.
    EXPECT_EQ(tg_mtproto_parse_bad_msg_notification(m, 28, &bad), TG_MTPROTO_TL_INVALID_DATA);

    uint8_t ack[40];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, ack, sizeof ack);
    const uint32_t ids[1][2] = {{0x5f000001, 0x00000011}};
    ASSERT_EQ(tg_mtproto_build_msgs_ack(&w, ids, 1), TG_MTPROTO_TL_OK);
    const uint8_t expected[20] = {0x59, 0xb4, 0xd6, 0x62, 0x15, 0xc4, 0xb5, 0x1c, 1, 0, 0, 0,
                                  0x11, 0, 0, 0, 0x01, 0, 0, 0x5f};
    // The whole ack for a single id is 20 bytes, and the writer must stop exactly there.
    ASSERT_EQ(w.position, 20u);
    EXPECT_EQ(std::memcmp(ack, expected, 20), 0);
    // The library's own self test returns 0 when all of its checks pass.
    EXPECT_EQ(tg_mtproto_query_self_test(), 0);
}

TEST(Wrapping, LayersAndStrings)
{
    const uint8_t query[4] = {0x6b, 0x18, 0xf9, 0xc4}; // help.getConfig
    uint8_t out[200];
    uint32_t n = 0;
    ASSERT_EQ(tg_mtproto_build_init_connection(out, sizeof out, &n, 12345, query, 4, 0), 0);
    const uint8_t head[] = {0xb7, 0x59, 0x94, 0xbf, 0x0d, 0x0d, 0x9b, 0xda, 214, 0, 0, 0,
                            0xa9, 0x5e, 0xcd, 0xc1, 0, 0, 0, 0, 0x39, 0x30, 0, 0,
                            5, 'A', 'm', 'i', 'g', 'a', 0, 0, 8, 'p', 'o', 'r', 't', 'a', 'b', 'l',
                            'e', 0, 0, 0, 3, '0', '.', '1', 2, 'e', 'n', 0, 0, 0, 0, 0,
                            2, 'e', 'n', 0};
    // The header is 60 bytes, and with the last argument at 0 the query is appended after it,
    // making 64.
    ASSERT_EQ(n, sizeof head + 4);
    EXPECT_EQ(std::memcmp(out, head, sizeof head), 0);
    EXPECT_EQ(std::memcmp(out + sizeof head, query, 4), 0);
    // With the last argument at 1 the query is left out and only the header is written.
    ASSERT_EQ(tg_mtproto_build_init_connection(out, sizeof out, &n, 12345, query, 4, 1), 0);
    EXPECT_EQ(n, sizeof head);
    EXPECT_EQ(tg_mtproto_load_le32(out), TG_MTPROTO_INVOKE_WITH_LAYER);
    // A 60-byte buffer holds the header but not the 4 query bytes after it, so the build fails
    // with 1.
    EXPECT_EQ(tg_mtproto_build_init_connection(out, 60, &n, 1, query, 4, 0), 1);
}

// The capture prefers a line that names an error over later lines. Failing that, it keeps the last
// line with more than dots and spaces, strips CR line ends, and yields an empty string when
// nothing qualifies.
TEST(QuietError, KeepsTheTellingLine)
{
    kw_tempdir tmp;
    std::string path = tmp.file("scratch");
    struct Case {
        const char *text;
        const char *kept;
    } cases[] = {
        {"....\nmtproto x: connect-failed (timeout)\n. .\n", "mtproto x: connect-failed (timeout)"},
        {"first\nmtproto x: rpc-error 420 FLOOD_WAIT_3\nLogin complete.\n",
         "mtproto x: rpc-error 420 FLOOD_WAIT_3"},
        {"all good\r\nsecond line\r\n...\n", "second line"},
        {"", ""},
        {"\t. .\n", ""},
    };
    for (const Case &c : cases) {
        std::ofstream(path, std::ios::binary) << c.text;
        // The output starts as "junk" to show that it is overwritten even when nothing is kept.
        char out[192] = "junk";
        tg_mtproto_capture_quiet_error(path.c_str(), out, sizeof out);
        EXPECT_STREQ(out, c.kept) << c.text;
    }
    // Lines are read up to 255 characters (the rest is dropped) and kept up to 191.
    std::ofstream(path, std::ios::binary) << "error " << std::string(300, 'x') << " \nshort\n";
    char out[192];
    tg_mtproto_capture_quiet_error(path.c_str(), out, sizeof out);
    // The kept text is "error " plus 185 x's, 191 characters, which fills the 192-byte buffer with
    // its terminator.
    EXPECT_EQ(std::string(out), "error " + std::string(185, 'x'));
    std::ofstream(path, std::ios::binary) << std::string(300, 'x') << " error\nshort\n";
    tg_mtproto_capture_quiet_error(path.c_str(), out, sizeof out);
    EXPECT_STREQ(out, "short") << "a word past the 255th character is not seen";
    // A file that cannot be opened gives an empty string.
    tg_mtproto_capture_quiet_error("/nonexistent", out, sizeof out);
    EXPECT_STREQ(out, "");
}

} // namespace
