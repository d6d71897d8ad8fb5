/*
 * Tests the reader that finds the media of one message id in a messages or channel-messages
 * answer, and the helpers for file base names, MIME types, photo names and status names. A small
 * little-endian TL writer builds answers from hand-made messages with an optional sender, reply
 * header and media. Each case runs the reader on the whole answer and then on prefixes of it taken
 * every third byte. Fuzz seed files from the source tree are also read, each starting with the
 * wanted id and the answer's constructor.
 */
#include "tg_file_transfer.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

// A small TL writer for the answers of the tests.
struct tl_out {
    // Bytes written so far, in wire order; raw() appends another writer's bytes to these.
    std::vector<uint8_t> b;
    // Writes the word low byte first, so 0x12345678 becomes 78 56 34 12.
    tl_out &u32(uint32_t v)
    {
        for (int i = 0; i < 4; ++i)
            b.push_back(static_cast<uint8_t>(v >> (8 * i)));
        return *this;
    }
    // Low 32 bits first, then high, so 0x1122334455667788 goes out as the words 0x55667788 and
    // 0x11223344, the id halves the document case checks.
    tl_out &u64(uint64_t v) { return u32(static_cast<uint32_t>(v)).u32(static_cast<uint32_t>(v >> 32)); }
    // A TL byte string is a one-byte length below 254, otherwise 0xFE and a three-byte length,
    // then the bytes, then zeros until header plus bytes fill whole words. For "ref!" 1+4=5, so
    // three zeros follow and it takes 8 bytes; "application/pdf" has 15 bytes, 1+15=16, so it
    // needs none.
    tl_out &str(const std::string &s)
    {
        size_t head = 1;
        if (s.size() < 254) {
            b.push_back(static_cast<uint8_t>(s.size()));
        } else {
            b.push_back(0xFE);
            for (int i = 0; i < 3; ++i)
                b.push_back(static_cast<uint8_t>(s.size() >> (8 * i)));
            // The long header takes four bytes, so a 300-byte string needs no padding because
            // 4+300=304 is a multiple of 4.
            head = 4;
        }
        b.insert(b.end(), s.begin(), s.end());
        while ((head + s.size()) % 4 != 0) {
            b.push_back(0);
            ++head;
        }
        return *this;
    }
    // Vector header: the vector constructor word, then the element count; the caller writes the
    // elements after it.
    tl_out &vec(uint32_t n) { return u32(0x1cb5c415).u32(n); }
    tl_out &raw(const tl_out &o)
    {
        b.insert(b.end(), o.b.begin(), o.b.end());
        return *this;
    }
};

// The two answer constructors passed to the reader; answer() writes three extra words before the
// message vector only for the second.
constexpr uint32_t kMessages = 0x8c718e87, kChannelMessages = 0xc776ba4e;

// A peer of user `id`: a constructor word and a 64-bit id, 12 bytes in all.
tl_out peer_user(uint64_t id) { return tl_out{}.u32(0x59511722).u64(id); }

// A document whose fields feed the checks: id, access hash, reference "ref!", MIME type, `size`
// and data centre 4. `thumbs` sets flag bit 0 and adds a one-entry thumbnail vector; without it
// the vector is left out.
tl_out document(const std::string &name, uint64_t size, bool thumbs)
{
    tl_out d;
    d.u32(0x8fd4c4d8).u32(thumbs ? 1u : 0u).u64(0x1122334455667788ull).u64(0x99).str("ref!")
        .u32(1700000000).str("application/pdf").u64(size);
    if (thumbs)
        d.vec(1).u32(0xe0b0bc2e).str("i").str(std::string(20, 'x'));
    // Data centre 4, then three attributes; the checks expect 800 by 600, the image-size
    // attribute's values, not the 640 by 480 of the video attribute.
    d.u32(4).vec(3);
    d.u32(0x43c57c48).u32(0x24).u64(0).u32(640).u32(480).u32(7).str("avc"); // video
    d.u32(0x6c37c15c).u32(800).u32(600); // image size
    d.u32(0x15590068).str(name);
    return d;
}

// A photo with id 77, access hash 78, three sizes and data centre 2. The "y" entry carries a
// vector of three byte counts, and the photo cases expect 150000, the last of them, with its 1280
// by 960.
tl_out photo()
{
    tl_out p;
    p.u32(0xfb197a65).u32(0).u64(77).u64(78).str("r").u32(1700000000).vec(3);
    p.u32(0xe0b0bc2e).str("i").str("tiny");
    p.u32(0x75c78e60).str("m").u32(320).u32(240).u32(9000);
    p.u32(0xfa3efb95).str("y").u32(1280).u32(960).vec(3).u32(100).u32(2000).u32(150000);
    p.u32(2);
    return p;
}

// One message with the given flags, reply header and media; `tail` puts a
// word behind it that is no message.
tl_out message(uint32_t id, uint32_t flags, const tl_out &reply, const tl_out &media,
               bool tail = true)
{
    tl_out m;
    // Constructor, flags, a zero second flags word, then the id the reader matches against.
    m.u32(0x9815cec8).u32(flags).u32(0).u32(id);
    // Flag bit 8 adds a sender, user 5, before the peer of user 6 that every message carries.
    if (flags & (1u << 8))
        m.raw(peer_user(5));
    m.raw(peer_user(6));
    if (flags & (1u << 3))
        m.raw(reply);
    // Date and text; every message here has the same text.
    m.u32(1700000001).str("caption");
    if (flags & (1u << 9))
        m.raw(media);
    // Without the tail the next message starts right after the media, as the two-message channel
    // case needs.
    if (tail)
        m.u32(0xdeadbeef);
    return m;
}

// Builds the body that follows the constructor word: for channel messages three words (0, 10, 20)
// first, then the message vector and two empty vectors.
tl_out answer(uint32_t constructor, const std::vector<tl_out> &messages)
{
    tl_out a;
    if (constructor == kChannelMessages)
        a.u32(0).u32(10).u32(20);
    a.vec(static_cast<uint32_t>(messages.size()));
    for (const tl_out &m : messages)
        a.raw(m);
    return a.vec(0).vec(0);
}

// Flag bits used by message(): bit 9 media, bit 3 reply header, bit 8 sender.
const uint32_t kMedia = 1u << 9, kReply = 1u << 3, kFrom = 1u << 8;

TEST(FileTransfer, ReadsTheMediaOfTheMessageAskedFor)
{
    const tl_out doc_media = tl_out{}.u32(0x52d8ccd9).u32(1).raw(document("report.pdf", 3145728, true));
    const tl_out photo_media = tl_out{}.u32(0x695150d7).u32(1).raw(photo());
    const tl_out geo = tl_out{}.u32(0x56e0d474).u32(0);
    const tl_out fwd_reply = tl_out{}.u32(0x6917560b).u32((1u << 4) | (1u << 5) | (1u << 6))
                                 .u32(3).u32(0x4e4df4bb).u32(1).raw(peer_user(9)).u32(5).str("quoted");
    const tl_out media_reply = tl_out{}.u32(0x6917560b).u32((1u << 4) | (1u << 8)).u32(3).raw(photo_media);
    const tl_out story_reply = tl_out{}.u32(0x0e5af939).raw(peer_user(2)).u32(8);
    const tl_out none;
    // Same constructor as `geo` with another second word: the reader steps over this one (found,
    // no media), while `geo` fails as invalid data.
    const tl_out geo_empty = tl_out{}.u32(0x56e0d474).u32(0x1117dd5f);
    const tl_out unknown_media = tl_out{}.u32(0x12345678).u32(0);
    // A photo whose size vector holds only the "i" entry; its case expects the message found with
    // no media kind and size 0.
    const tl_out stripped_only = tl_out{}.u32(0x695150d7).u32(1).u32(0xfb197a65).u32(0).u64(77)
                                     .u64(78).str("r").u32(1700000000).vec(1).u32(0xe0b0bc2e)
                                     .str("i").str("tiny").u32(2);
    // Alternative documents and a video's cover are stepped over, never read.
    const uint32_t extras = 1u | (1u << 5) | (1u << 9) | (1u << 10);
    const tl_out doc_with_extras = tl_out{}.u32(0x52d8ccd9).u32(extras)
                                       .raw(document("report.pdf", 3145728, true)).vec(1)
                                       .raw(document("alt.bin", 99, false)).raw(photo()).u32(30);
    // One row: the answer constructor and its messages, then the status, found flag, media kind
    // and size expected after reading id 12.
    struct Case {
        const char *what;
        uint32_t constructor;
        std::vector<tl_out> messages;
        tg_mtproto_tl_status status;
        uint32_t found, kind;
        uint64_t size;
    } cases[] = {
        {"document", kMessages, {message(12, kMedia | kFrom, none, doc_media)}, TG_MTPROTO_TL_OK, 1,
         TG_TRANSFER_MEDIA_DOCUMENT, 3145728},
        {"photo in a channel", kChannelMessages, {message(12, kMedia, none, photo_media)},
         TG_MTPROTO_TL_OK, 1, TG_TRANSFER_MEDIA_PHOTO, 150000},
        {"reply with a forward header", kMessages,
         {message(12, kMedia | kReply, fwd_reply, doc_media)}, TG_MTPROTO_TL_OK, 1,
         TG_TRANSFER_MEDIA_DOCUMENT, 3145728},
        {"reply with media", kMessages, {message(12, kMedia | kReply, media_reply, doc_media)},
         TG_MTPROTO_TL_OK, 1, TG_TRANSFER_MEDIA_DOCUMENT, 3145728},
        {"story reply", kMessages, {message(12, kMedia | kReply, story_reply, photo_media)},
         TG_MTPROTO_TL_OK, 1, TG_TRANSFER_MEDIA_PHOTO, 150000},
        {"no media", kMessages, {message(12, 0, none, none)}, TG_MTPROTO_TL_OK, 1,
         TG_TRANSFER_MEDIA_NONE, 0},
        {"another message", kMessages, {message(13, kMedia, none, doc_media)}, TG_MTPROTO_TL_OK,
         0, TG_TRANSFER_MEDIA_NONE, 0},
        {"empty", kMessages, {tl_out{}.u32(0x90a6ca84).u32(0).u32(12)}, TG_MTPROTO_TL_OK, 0,
         TG_TRANSFER_MEDIA_NONE, 0},
        {"nothing", kMessages, {}, TG_MTPROTO_TL_OK, 0, TG_TRANSFER_MEDIA_NONE, 0},
        {"unknown media", kMessages, {message(12, kMedia, none, geo)}, TG_MTPROTO_TL_INVALID_DATA,
         0, TG_TRANSFER_MEDIA_NONE, 0},
        {"media stepped over", kMessages, {message(12, kMedia, none, geo_empty)},
         TG_MTPROTO_TL_OK, 1, TG_TRANSFER_MEDIA_NONE, 0},
        {"unknown media constructor", kMessages, {message(12, kMedia, none, unknown_media)},
         TG_MTPROTO_TL_INVALID_DATA, 0, TG_TRANSFER_MEDIA_NONE, 0},
        {"photo with only a stripped size", kMessages, {message(12, kMedia, none, stripped_only)},
         TG_MTPROTO_TL_OK, 1, TG_TRANSFER_MEDIA_NONE, 0},
        {"document with alternatives and a cover", kMessages,
         {message(12, kMedia, none, doc_with_extras)}, TG_MTPROTO_TL_OK, 1,
         TG_TRANSFER_MEDIA_DOCUMENT, 3145728},
        {"the second of two messages", kChannelMessages,
         {message(11, kMedia, none, doc_media, false), message(12, kMedia, none, photo_media)},
         TG_MTPROTO_TL_OK, 1, TG_TRANSFER_MEDIA_PHOTO, 150000},
        {"two messages", kMessages,
         {message(12, kMedia, none, doc_media), message(12, kMedia, none, doc_media)},
         TG_MTPROTO_TL_INVALID_DATA, 0, TG_TRANSFER_MEDIA_NONE, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const tl_out a = answer(c.constructor, c.messages);
        // Static, so it keeps the previous case's values; cases that expect kind none and size 0
        // after a document case show the reader clears the output on every call, failures
        // included.
        static tg_transfer_media m;
        // Nine is neither result, so the check fails unless the reader writes `found` on every
        // path, failures included.
        uint32_t found = 9;
        EXPECT_EQ(tg_transfer_read_messages_media(c.constructor, a.b.data(),
                                                  static_cast<uint32_t>(a.b.size()), 12, &m,
                                                  &found),
                  c.status);
        EXPECT_EQ(found, c.found);
        EXPECT_EQ(m.kind, c.kind);
        EXPECT_EQ(m.size, c.size);
        // Values written by document(): the id halves of 0x1122334455667788, data centre 4 and the
        // 800 by 600 image-size attribute.
        if (c.kind == TG_TRANSFER_MEDIA_DOCUMENT) {
            EXPECT_STREQ(m.file_name, "report.pdf");
            EXPECT_STREQ(m.mime_type, "application/pdf");
            EXPECT_EQ(m.id_high, 0x11223344u);
            EXPECT_EQ(m.id_low, 0x55667788u);
            EXPECT_EQ(m.dc_id, 4u);
            EXPECT_EQ(m.width, 800u);
            EXPECT_EQ(m.height, 600u);
            EXPECT_EQ(std::string(reinterpret_cast<const char *>(m.file_reference),
                                  m.file_reference_length),
                      "ref!");
        }
        // Values written by photo(): the "y" size, its 1280 by 960, and data centre 2.
        if (c.kind == TG_TRANSFER_MEDIA_PHOTO) {
            EXPECT_STREQ(m.thumb_size, "y");
            EXPECT_EQ(m.width, 1280u);
            EXPECT_EQ(m.height, 960u);
            EXPECT_EQ(m.dc_id, 2u);
        }
        // Every cut of the answer fails or finds nothing; none reads past it.
        for (size_t cut = 0; cut < a.b.size(); cut += 3) {
            // A copy holding exactly `cut` bytes, so any read past the prefix leaves this buffer;
            // cuts advance by 3, landing both on and between word boundaries, and cut 0 passes an
            // empty buffer.
            std::vector<uint8_t> part(a.b.begin(), a.b.begin() + static_cast<long>(cut));
            const tg_mtproto_tl_status st = tg_transfer_read_messages_media(
                c.constructor, part.data(), static_cast<uint32_t>(part.size()), 12, &m, &found);
            if (st == TG_MTPROTO_TL_OK) {
                // A prefix may succeed only by finding nothing, unless the whole answer finds the
                // message; a cut never finds a message the whole answer lacks.
                EXPECT_TRUE(found == 0 || c.found == 1) << cut;
            }
        }
    }
}

// The fuzz seeds are answers of the test data centre's serializer: each
// names its message, and every one but the empty one is found.
TEST(FileTransfer, ReadsTheSimulatorsAnswers)
{
    // The seeds sit in the source tree, reached through the compiled-in KW_SOURCE_DIR.
    const std::string dir = std::string(KW_SOURCE_DIR) + "/tests/fuzz/corpus/transfer/";
    const char *names[] = {"messages_0", "messages_1", "messages_2", "messages_3",
                           "channel_1",  "slice",      "empty"};
    for (const char *name : names) {
        SCOPED_TRACE(name);
        FILE *f = std::fopen((dir + name).c_str(), "rb");
        ASSERT_NE(f, nullptr);
        // At most 65536 bytes are read; the vector shrinks to the count fread returns.
        std::vector<uint8_t> b(65536);
        b.resize(std::fread(b.data(), 1, b.size(), f));
        std::fclose(f);
        // Eight header bytes are needed: the wanted message id, then the answer's constructor,
        // with the body after them.
        ASSERT_GE(b.size(), 8u);
        const uint32_t id = tg_mtproto_load_le32(b.data());
        static tg_transfer_media m;
        uint32_t found = 0;
        EXPECT_EQ(tg_transfer_read_messages_media(tg_mtproto_load_le32(b.data() + 4),
                                                  b.data() + 8,
                                                  static_cast<uint32_t>(b.size() - 8), id, &m,
                                                  &found),
                  TG_MTPROTO_TL_OK);
        EXPECT_EQ(found, std::strcmp(name, "empty") != 0 ? 1u : 0u);
        // messages_3 is found but carries no file media, and the empty answer finds nothing, so
        // neither gives a media kind.
        const bool with_file = std::strcmp(name, "messages_3") != 0 && std::strcmp(name, "empty") != 0;
        EXPECT_EQ(m.kind != TG_TRANSFER_MEDIA_NONE, with_file);
    }
}

TEST(FileTransfer, NamesAndTypes)
{
    struct Case {
        const char *path, *base, *mime;
        int photo;
    } cases[] = {
        {"/home/a/report.PDF", "report.PDF", "application/pdf", 0},
        {"cat.jpg", "cat.jpg", "image/jpeg", 1},
        {"dir/x.JPEG", "x.JPEG", "image/jpeg", 1},
        {"shot.png", "shot.png", "image/png", 1},
        {"anim.gif", "anim.gif", "image/gif", 0},
        {"archive.lha", "archive.lha", "application/x-lha", 0},
        {"noext", "noext", "application/octet-stream", 0},
        {"trailing/", "", "application/octet-stream", 0},
        {".jpg.txt", ".jpg.txt", "text/plain", 0},
    };
    // The MIME type follows the extension regardless of case (report.PDF, x.JPEG); only JPEG and
    // PNG names count as photos, a GIF does not, a trailing slash leaves an empty base name, and
    // ".jpg.txt" goes by its last extension.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_STREQ(tg_transfer_base_name(c.path), c.base);
        EXPECT_STREQ(tg_transfer_mime_type(c.base), c.mime);
        EXPECT_EQ(tg_transfer_is_photo_name(c.base), c.photo);
    }
    EXPECT_STREQ(tg_transfer_status_name(TG_TRANSFER_MIGRATE), "file-migrate");
    EXPECT_STREQ(tg_transfer_status_name(TG_TRANSFER_INTERRUPTED), "interrupted");
    // A status with no name gives "unknown".
    EXPECT_STREQ(tg_transfer_status_name(99), "unknown");
}

} // namespace
