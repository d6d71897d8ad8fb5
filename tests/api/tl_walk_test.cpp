// The generic walker and its object cursor over hand-built bytes: every kind
// of field, the limits (depth, counts against the bytes left, truncation)
// and the constructor that stops a walk.
#include "tg_tl_walk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

struct bytes {
    std::vector<uint8_t> b;
    bytes &u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    bytes &u64(uint32_t high, uint32_t low) { return u32(low).u32(high); }
    bytes &str(size_t n)
    {
        if (n < 254) {
            b.push_back(static_cast<uint8_t>(n));
        } else {
            b.push_back(254);
            b.push_back(static_cast<uint8_t>(n));
            b.push_back(static_cast<uint8_t>(n >> 8));
            b.push_back(static_cast<uint8_t>(n >> 16));
        }
        b.insert(b.end(), n, 'x');
        while (b.size() % 4)
            b.push_back(0);
        return *this;
    }
};

constexpr uint32_t BOOL_TRUE = 0x997275b5, PEER_USER = 0x59511722, COVER = 0x39f23300,
                   UNSUPPORTED = 0x13567e8a, BLOCKQUOTE = 0xf1ccaaac,
                   REPLY_HEADER = 0x6917560b;

bytes covers(int n)
{
    bytes out;
    for (int i = 0; i < n; ++i)
        out.u32(COVER);
    out.u32(UNSUPPORTED);
    return out;
}

struct walk_case {
    const char *name;
    uint16_t type;
    bool vector; // a boxed Vector of the type
    std::vector<uint8_t> data;
    tg_tl_walk_status status;
    uint32_t position; // where the reader ends on success
    uint32_t unknown;
};

TEST(TlWalk, CasesOfEveryKind)
{
    const walk_case cases[] = {
        {"Bool", TG_TL_TYPE_Bool, false, bytes().u32(BOOL_TRUE).b, TG_TL_WALK_OK, 4, 0},
        {"a constructor of another type", TG_TL_TYPE_Bool, false, bytes().u32(PEER_USER).b,
         TG_TL_WALK_UNKNOWN, 0, PEER_USER},
        {"an unknown constructor", TG_TL_TYPE_Message, false, bytes().u32(0xdeadbeef).b,
         TG_TL_WALK_UNKNOWN, 0, 0xdeadbeef},
        {"peerUser", TG_TL_TYPE_Peer, false, bytes().u32(PEER_USER).u64(1, 2).b, TG_TL_WALK_OK,
         12, 0},
        {"a long cut short", TG_TL_TYPE_Peer, false, bytes().u32(PEER_USER).u32(2).b,
         TG_TL_WALK_TRUNCATED, 0, 0},
        {"flags: a true field takes no bytes", TG_TL_TYPE_MessageEntity, false,
         bytes().u32(BLOCKQUOTE).u32(1).u32(3).u32(4).b, TG_TL_WALK_OK, 16, 0},
        {"flags: an optional int", TG_TL_TYPE_MessageReplyHeader, false,
         bytes().u32(REPLY_HEADER).u32(1u << 4).u32(77).b, TG_TL_WALK_OK, 12, 0},
        {"flags: an optional string of the long form", TG_TL_TYPE_MessageReplyHeader, false,
         bytes().u32(REPLY_HEADER).u32(1u << 6).str(300).b, TG_TL_WALK_OK, 312, 0},
        {"flags: an optional object that is not there", TG_TL_TYPE_MessageReplyHeader, false,
         bytes().u32(REPLY_HEADER).u32(1u << 0).b, TG_TL_WALK_TRUNCATED, 0, 0},
        {"nested ten deep", TG_TL_TYPE_PageBlock, false, covers(10).b, TG_TL_WALK_OK, 44, 0},
        {"nested beyond the limit", TG_TL_TYPE_PageBlock, false, covers(60).b,
         TG_TL_WALK_TOO_DEEP, 0, 0},
        {"a vector of peers", TG_TL_TYPE_Peer, true,
         bytes().u32(TG_TL_VECTOR_ID).u32(2).u32(PEER_USER).u64(0, 1).u32(PEER_USER).u64(0, 2).b,
         TG_TL_WALK_OK, 32, 0},
        {"a count beyond the bytes left", TG_TL_TYPE_Peer, true,
         bytes().u32(TG_TL_VECTOR_ID).u32(1000).u32(PEER_USER).b, TG_TL_WALK_BAD_COUNT, 0, 0},
        {"a vector that is not one", TG_TL_TYPE_Peer, true, bytes().u32(BOOL_TRUE).u32(0).b,
         TG_TL_WALK_UNKNOWN, 0, BOOL_TRUE},
    };
    for (const walk_case &c : cases) {
        SCOPED_TRACE(c.name);
        tg_mtproto_tl_reader r;
        tg_mtproto_tl_reader_init(&r, c.data.data(), static_cast<uint32_t>(c.data.size()));
        tg_tl_walk walk{};
        const tg_tl_walk_status st = c.vector
                                         ? tg_tl_skip_vector(&r, tg_tl_boxed(c.type), &walk, nullptr)
                                         : tg_tl_skip(&r, tg_tl_boxed(c.type), &walk);
        EXPECT_EQ(st, c.status) << tg_tl_walk_status_name(st);
        EXPECT_LE(r.position, r.length);
        EXPECT_EQ(walk.unknown, c.unknown);
        if (c.status == TG_TL_WALK_OK) {
            EXPECT_EQ(r.position, c.position);
        }
    }
}

TEST(TlWalk, TablesLookUpByIdAndName)
{
    const int c = tg_tl_find_ctor(PEER_USER);
    ASSERT_GE(c, 0);
    EXPECT_STREQ(tg_tl_type_name_of(tg_tl_ctor_type_of(c)), "Peer");
    EXPECT_EQ(tg_tl_find_ctor(0xdeadbeef), -1);
    EXPECT_EQ(tg_tl_ctor_type_of(-1), 0xffff);
    EXPECT_STREQ(tg_tl_type_name_of(TG_TL_TYPE_messages_Messages), "messages.Messages");
    EXPECT_STREQ(tg_tl_type_name_of(0xffff), "");
    for (uint32_t i = 1; i < TG_TL_CTOR_COUNT; ++i)
        ASSERT_LT(tg_tl_ctor_id[i - 1], tg_tl_ctor_id[i]); // sorted, no duplicates
}

// The cursor hands out the present fields in order, steps over those the
// caller leaves, and ends where the walker ends.
TEST(TlWalk, CursorHandsOutPresentFields)
{
    const std::vector<uint8_t> d = bytes()
                                       .u32(REPLY_HEADER)
                                       .u32((1u << 4) | (1u << 0) | (1u << 6))
                                       .u32(77)                // reply_to_msg_id
                                       .u32(PEER_USER).u64(0, 5) // reply_to_peer_id
                                       .str(5)                 // quote_text
                                       .u32(BOOL_TRUE)         // trailing bytes, not walked
                                       .b;
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, d.data(), static_cast<uint32_t>(d.size()));
    tg_tl_object o;
    ASSERT_EQ(tg_tl_object_open(&r, TG_TL_TYPE_MessageReplyHeader, &o, nullptr), TG_TL_WALK_OK);
    EXPECT_EQ(o.id, REPLY_HEADER);
    std::vector<uint16_t> seen;
    uint16_t f;
    tg_tl_walk_status st;
    uint32_t reply_to = 0;
    while ((st = tg_tl_object_next(&o, &f)) == TG_TL_WALK_OK && f != TG_TL_FIELD_END) {
        seen.push_back(f);
        if (f == TG_TL_F_messageReplyHeader_reply_to_msg_id) {
            ASSERT_EQ(tg_mtproto_tl_read_u32(&r, &reply_to), TG_MTPROTO_TL_OK);
        }
    }
    EXPECT_EQ(st, TG_TL_WALK_OK);
    EXPECT_EQ(reply_to, 77u);
    EXPECT_EQ(o.flags[0], (1u << 4) | (1u << 0) | (1u << 6));
    EXPECT_EQ(seen, (std::vector<uint16_t>{TG_TL_F_messageReplyHeader_reply_to_msg_id,
                                           TG_TL_F_messageReplyHeader_reply_to_peer_id,
                                           TG_TL_F_messageReplyHeader_quote_text}));
    EXPECT_EQ(r.position, d.size() - 4);

    // open_id for a reader past the constructor; a wrong type is refused
    tg_mtproto_tl_reader_init(&r, d.data() + 4, static_cast<uint32_t>(d.size() - 4));
    ASSERT_EQ(tg_tl_object_open_id(&r, TG_TL_TYPE_MessageReplyHeader, REPLY_HEADER, &o, nullptr),
              TG_TL_WALK_OK);
    EXPECT_EQ(tg_tl_object_finish(&o), TG_TL_WALK_OK);
    EXPECT_EQ(r.position, d.size() - 8);
    tg_tl_walk walk{};
    EXPECT_EQ(tg_tl_object_open_id(&r, TG_TL_TYPE_Peer, REPLY_HEADER, &o, &walk),
              TG_TL_WALK_UNKNOWN);
    EXPECT_EQ(walk.unknown, REPLY_HEADER);
}

} // namespace
