#include "tg_mtproto_dc.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Dc, TableAndLookup)
{
    const char *names[] = {"pluto", "venus", "aurora", "vesta", "flora"};
    for (int id = 1; id <= 5; ++id) {
        const tg_mtproto_dc_option *o = tg_mtproto_dc_by_id(id);
        ASSERT_NE(o, nullptr);
        EXPECT_EQ(o->id, id);
        EXPECT_STREQ(o->name, names[id - 1]);
        EXPECT_EQ(std::string(o->host), std::string(names[id - 1]) + ".web.telegram.org");
        const tg_mtproto_dc_address *a = tg_mtproto_dc_address_by_id(id);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a, &tg_mtproto_dc_addresses[id - 1]);
        EXPECT_STREQ(a->port, "443");
    }
    EXPECT_STREQ(tg_mtproto_dc_addresses[2].ipv4, "149.154.175.100");
    for (int id : {0, 6, -1, 10002})
        EXPECT_EQ(tg_mtproto_dc_by_id(id), nullptr) << id;
    EXPECT_EQ(tg_mtproto_dc_self_test(), 0);
}

TEST(Dc, ParseIds)
{
    struct Case {
        const char *text;
        int status;
        int32_t id;
    } cases[] = {
        {"2", 0, 2},          {"test:2", 0, 10002},   {"test:9999", 0, 19999},
        {"test:1", 0, 10001}, {"10003", 0, 10003},    {"-2", 0, -2},
        {"+5", 0, 5},         {"100000", 0, 100000},  {"-100000", 0, -100000},
        {"test:0", 1, 0},     {"test:10000", 1, 0},   {"test:-1", 1, 0},
        {"2a", 1, 0},         {"", 1, 0},             {"test:", 1, 0},
        {"100001", 1, 0},     {"-100001", 1, 0},      {"99999999999999999999", 1, 0},
        {"test", 1, 0},       {"Test:2", 1, 0},       {"2 ", 1, 0},
    };
    for (const Case &c : cases) {
        uint32_t id = 0xDEADBEEFu;
        EXPECT_EQ(tg_mtproto_parse_dc_id(c.text, &id), c.status) << c.text;
        EXPECT_EQ(id, c.status == 0 ? static_cast<uint32_t>(c.id) : 0xDEADBEEFu) << c.text;
    }
    uint32_t id = 0;
    EXPECT_EQ(tg_mtproto_parse_dc_id(nullptr, &id), 1);
    EXPECT_EQ(tg_mtproto_parse_dc_id("2", nullptr), 1);
}

} // namespace
