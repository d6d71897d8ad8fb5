// The photos of a history reply: a hand-built reply with a photo message, a
// text message and a photo whose sizes are cut short.
#include "tg_mtproto_message_photos.h"
#include "tg_mtproto_tl.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

struct builder {
    std::vector<uint8_t> data = std::vector<uint8_t>(4096);
    tg_mtproto_tl_writer w{};
    builder() { tg_mtproto_tl_writer_init(&w, data.data(), static_cast<uint32_t>(data.size())); }
    void u32(uint32_t v) { ASSERT_EQ(tg_mtproto_tl_write_u32(&w, v), TG_MTPROTO_TL_OK); }
    void u64(uint32_t hi, uint32_t lo) { ASSERT_EQ(tg_mtproto_tl_write_u64(&w, hi, lo), TG_MTPROTO_TL_OK); }
    void bytes(const void *p, uint32_t n) { ASSERT_EQ(tg_mtproto_tl_write_bytes(&w, p, n), TG_MTPROTO_TL_OK); }
    void str(const char *s) { bytes(s, static_cast<uint32_t>(std::strlen(s))); }
    void raw(const std::vector<uint8_t> &v) { ASSERT_EQ(tg_mtproto_tl_write_raw(&w, v.data(), static_cast<uint32_t>(v.size())), TG_MTPROTO_TL_OK); }
    // message#9815cec8 from user 5 with `text`; media follows when `media`.
    void message(uint32_t id, const char *text, bool media)
    {
        message(id, std::string(text), media);
    }
    void message(uint32_t id, const std::string &text, bool media)
    {
        u32(0x9815cec8);
        u32(media ? 1u << 9 : 0); // flags: media
        u32(0);                   // flags2
        u32(id);
        u32(0x59511722);          // peerUser
        u64(0, 5);
        u32(1700000000);          // date
        bytes(text.data(), static_cast<uint32_t>(text.size()));
    }
    // messageMediaPhoto with a photo of a stripped size and 's', 'm', 'y'
    // sizes; `video` adds a video size (stepped over), `unknown` a size of a
    // kind the reader does not use (photoPathSize).
    void photo(uint32_t id, const std::vector<uint8_t> &stripped, bool video = false)
    {
        u32(0x695150d7); // messageMediaPhoto
        u32(1);          // photo present
        u32(0xfb197a65); // photo
        u32(video ? 2u : 0u);
        u64(0x11, id);
        u64(0x22, 0x33);
        const uint8_t ref[8] = {1, 1, 1, 1, 1, 1, 1, 1};
        bytes(ref, sizeof ref);
        u32(1700000000);
        u32(0x1cb5c415);
        u32(5);
        u32(0xe0b0bc2e);
        str("i");
        bytes(stripped.data(), static_cast<uint32_t>(stripped.size()));
        u32(0xd8214d41); // photoPathSize
        str("j");
        str("M0 0");
        u32(0x75c78e60);
        str("s");
        u32(90); u32(67); u32(1000);
        u32(0x75c78e60);
        str("m");
        u32(320); u32(240); u32(12000);
        u32(0x75c78e60);
        str("y");
        u32(1280); u32(960); u32(99000);
        if (video) {
            u32(0x1cb5c415);
            u32(1);
            u32(0xde33b094); // videoSize
            u32(0);
            str("u");
            u32(800); u32(800); u32(5000);
        }
        u32(2); // dc_id
    }
};

// A messages.messages body (after its constructor): `messages` then two
// empty vectors of chats and users.
std::vector<uint8_t> reply_of(uint32_t count, const std::function<void(builder &)> &messages)
{
    builder b;
    b.u32(0x1cb5c415);
    b.u32(count);
    messages(b);
    b.u32(0x1cb5c415);
    b.u32(0);
    b.u32(0x1cb5c415);
    b.u32(0);
    return std::vector<uint8_t>(b.data.begin(), b.data.begin() + b.w.position);
}

constexpr uint32_t kMessages = 0x8c718e87;

TEST(MessagePhotos, ReplyWithPhotosAndText)
{
    const std::vector<uint8_t> stripped = {1, 30, 40, 0xAA, 0xBB};
    const std::vector<uint8_t> reply = reply_of(3, [&](builder &b) {
        b.message(10, "a caption that mentions nothing", true);
        b.photo(7, stripped);
        b.message(11, "plain", false); // a text message: no photo
        b.message(12, "", true);
        b.photo(8, stripped, true);    // video sizes are stepped over
    });
    tg_mtproto_message_photo_list list;
    ASSERT_EQ(tg_mtproto_read_message_photos(kMessages, reply.data(),
                                             static_cast<uint32_t>(reply.size()), &list),
              2u);
    const tg_mtproto_message_photo *p = tg_mtproto_find_message_photo(&list, 10);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->id_high, 0x11u);
    EXPECT_EQ(p->id_low, 7u);
    EXPECT_EQ(p->access_hash_high, 0x22u);
    EXPECT_EQ(p->access_hash_low, 0x33u);
    EXPECT_EQ(p->reference_length, 8u);
    EXPECT_EQ(p->dc_id, 2u);
    EXPECT_EQ(p->size_type, 'm');
    EXPECT_EQ(p->width, 320u);
    EXPECT_EQ(p->height, 240u);
    EXPECT_EQ(p->size_bytes, 12000u);
    ASSERT_EQ(p->stripped_length, stripped.size());
    EXPECT_EQ(std::memcmp(p->stripped, stripped.data(), stripped.size()), 0);
    EXPECT_EQ(tg_mtproto_find_message_photo(&list, 11), nullptr);
    ASSERT_NE(tg_mtproto_find_message_photo(&list, 12), nullptr);
    EXPECT_EQ(tg_mtproto_find_message_photo(&list, 12)->id_low, 8u);
    EXPECT_EQ(tg_mtproto_find_message_photo(&list, 0), nullptr);

    // Every cut of the reply reads without a fault and keeps only photos of
    // messages read whole before the cut.
    for (uint32_t n = 0; n < reply.size(); ++n) {
        std::vector<uint8_t> cut(reply.begin(), reply.begin() + n);
        EXPECT_LE(tg_mtproto_read_message_photos(kMessages, cut.data(), n, &list), 2u) << n;
    }
    EXPECT_EQ(tg_mtproto_read_message_photos(kMessages, nullptr, 10, &list), 0u);
    EXPECT_EQ(tg_mtproto_read_message_photos(kMessages, reply.data(),
                                             static_cast<uint32_t>(reply.size()), nullptr),
              0u);
    EXPECT_EQ(tg_mtproto_read_message_photos(0x12345678, reply.data(),
                                             static_cast<uint32_t>(reply.size()), &list),
              0u);
}

TEST(MessagePhotos, BytesInsideATextNeverMakeAPhoto)
{
    // A whole serialised photo message placed in another message's text, and
    // a message whose media is unknown followed by a real photo message: no
    // photo from the text, and nothing after the unreadable message.
    builder forged;
    forged.message(99, "", true);
    forged.photo(66, {1, 2, 3});
    const std::string text(reinterpret_cast<const char *>(forged.data.data()),
                           forged.w.position);
    const std::vector<uint8_t> reply = reply_of(3, [&](builder &b) {
        b.message(20, text, false);
        b.message(21, "", true);
        b.u32(0x12345678); // a media object the schema does not know
        b.u32(0);
        b.message(22, "", true);
        b.photo(9, {1, 2, 3});
    });
    tg_mtproto_message_photo_list list;
    EXPECT_EQ(tg_mtproto_read_message_photos(kMessages, reply.data(),
                                             static_cast<uint32_t>(reply.size()), &list),
              0u);
    EXPECT_EQ(tg_mtproto_find_message_photo(&list, 99), nullptr);
}

TEST(MessagePhotos, GetFileOfTheMediumSize)
{
    tg_mtproto_message_photo p{};
    p.id_high = 1;
    p.id_low = 2;
    p.access_hash_high = 3;
    p.access_hash_low = 4;
    p.reference_length = 3;
    p.reference[0] = p.reference[1] = p.reference[2] = 9;
    p.size_type = 'm';
    uint8_t buffer[128];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
    ASSERT_EQ(tg_mtproto_build_upload_get_photo(&w, &p, 0, 8192, 8192), TG_MTPROTO_TL_OK);
    const uint8_t expected[] = {
        0xbe, 0x35, 0x53, 0xbe, 0, 0, 0, 0,             // upload.getFile, flags
        0xfe, 0x1f, 0x18, 0x40,                         // inputPhotoFileLocation
        2, 0, 0, 0, 1, 0, 0, 0, 4, 0, 0, 0, 3, 0, 0, 0, // id, access hash
        3, 9, 9, 9, 1, 'm', 0, 0,                       // file reference, thumb size
        0, 0x20, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0};      // offset 8192, limit 8192
    ASSERT_EQ(w.position, sizeof expected);
    EXPECT_EQ(std::memcmp(buffer, expected, sizeof expected), 0);
    struct bad {
        uint32_t offset, limit;
    };
    for (const bad &b : {bad{0, 0}, bad{0, 4096 * 3}, bad{0, 2 * 1048576}, bad{100, 8192}}) {
        tg_mtproto_tl_writer_init(&w, buffer, sizeof buffer);
        EXPECT_EQ(tg_mtproto_build_upload_get_photo(&w, &p, 0, b.offset, b.limit),
                  TG_MTPROTO_TL_INVALID_ARGUMENT);
        EXPECT_EQ(w.position, 0u);
    }
    p.size_type = 0;
    EXPECT_EQ(tg_mtproto_build_upload_get_photo(&w, &p, 0, 0, 8192),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
    EXPECT_EQ(tg_mtproto_build_upload_get_photo(&w, nullptr, 0, 0, 8192),
              TG_MTPROTO_TL_INVALID_ARGUMENT);
}

} // namespace
