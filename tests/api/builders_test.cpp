/*
 * Checks the serializers from tg_mtproto_builders.h against stored byte vectors, and checks their
 * argument rules. load_vectors reads builders_vectors.txt into Vector records. Each record names
 * an entry in the builders() table, whose lambda pulls typed values out of an Args token cursor
 * and calls one builder with a tg_mtproto_tl_writer. The later tests call the builders and helpers
 * directly. They check that refused calls leave the writer untouched, where fields sit in the
 * flags-bearing requests, how updates.state is parsed, how random ids are ordered, the one-shot
 * history offset override, and how a dialogs page offset is picked and deletion is routed by peer
 * kind.
 */
#include "tg_mtproto_builders.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Short aliases for the three statuses the builders are expected to return: success, a refused
// argument, and too little room in the writer.
constexpr tg_mtproto_tl_status OK = TG_MTPROTO_TL_OK;
constexpr tg_mtproto_tl_status BAD_ARGUMENT = TG_MTPROTO_TL_INVALID_ARGUMENT;
constexpr tg_mtproto_tl_status FULL = TG_MTPROTO_TL_BUFFER_TOO_SMALL;

// ---- reading the vector file -----------------------------------------------------

Bytes from_hex(const std::string &hex)
{
    // A vector file field of "-" means no bytes. Other text is read two hex digits at a time. A
    // trailing odd digit is dropped, and a non-hex pair makes std::stoul throw, which fails the
    // running test.
    Bytes out;
    if (hex == "-")
        return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Lowercase hex so that byte mismatches in EXPECT_EQ print as readable strings rather than as
// vector dumps.
std::string to_hex(const Bytes &b)
{
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (uint8_t v : b) {
        s += digits[v >> 4];
        s += digits[v & 15];
    }
    return s;
}

// Cursor over one vector's argument tokens. Each lambda in builders() consumes tokens strictly
// left to right, and the main test checks that next ends equal to tokens.size(), so a vector with
// extra tokens is reported.
struct Args {
    std::vector<std::string> tokens;
    size_t next = 0;

    // Running out of tokens throws instead of reading past the end, so a vector with too few
    // arguments fails loudly.
    const std::string &take()
    {
        if (next >= tokens.size())
            throw std::runtime_error("missing argument");
        return tokens[next++];
    }
    // Base 0 lets a token be written in decimal or with a 0x prefix.
    uint32_t u32() { return static_cast<uint32_t>(std::stoul(take(), nullptr, 0)); }
    // A 64-bit value is a token of 16 hex digits. The first 8 become the high word and the next 8
    // the low word, so "0000000100000002" gives high 1 and low 2.
    void u64(uint32_t *high, uint32_t *low)
    {
        const std::string &t = take();
        *high = static_cast<uint32_t>(std::stoul(t.substr(0, 8), nullptr, 16));
        *low = static_cast<uint32_t>(std::stoul(t.substr(8, 8), nullptr, 16));
    }
    // Text arguments are hex-encoded in the file so that spaces and arbitrary bytes survive the
    // whitespace tokenizer.
    std::string text()
    {
        Bytes b = from_hex(take());
        return std::string(b.begin(), b.end());
    }
    // Parses "kind/id/hash". kind goes through tg_mtproto_peer_constructor_from_name, so an
    // unrecognized kind yields type 0. id and hash are 16 hex digits split into high and low
    // words. A hash of "-" leaves has_access_hash and the hash words zero from the
    // value-initialization.
    tg_mtproto_peer_ref peer()
    {
        std::stringstream in(take());
        std::string kind, id, hash;
        std::getline(in, kind, '/');
        std::getline(in, id, '/');
        std::getline(in, hash, '/');
        tg_mtproto_peer_ref p{};
        p.type = tg_mtproto_peer_constructor_from_name(kind.c_str());
        p.id_high = static_cast<uint32_t>(std::stoul(id.substr(0, 8), nullptr, 16));
        p.id_low = static_cast<uint32_t>(std::stoul(id.substr(8, 8), nullptr, 16));
        if (hash != "-") {
            p.has_access_hash = 1;
            p.access_hash_high = static_cast<uint32_t>(std::stoul(hash.substr(0, 8), nullptr, 16));
            p.access_hash_low = static_cast<uint32_t>(std::stoul(hash.substr(8, 8), nullptr, 16));
        }
        return p;
    }
};

using Builder = std::function<tg_mtproto_tl_status(tg_mtproto_tl_writer *, Args &)>;

// Maps each builder name used in the vector file to a lambda that reads that builder's arguments
// from Args. The static local is built once and shared by every lookup.
const std::map<std::string, Builder> &builders()
{
    // Arguments are read into named locals before the call wherever more than one is taken.
    // Function-argument evaluation order is unspecified in C++, whereas comma-separated
    // declarators are initialized left to right. At most one a.u32() is left inside each call, and
    // it is always the last token.
    static const std::map<std::string, Builder> table = {
        {"get_dialogs",
         [](tg_mtproto_tl_writer *w, Args &a) {
             return tg_mtproto_build_messages_get_dialogs(w, a.u32());
         }},
        {"get_dialogs_page",
         [](tg_mtproto_tl_writer *w, Args &a) {
             // The file order here is limit then offset then peer, matching the builder's
             // parameter order.
             uint32_t limit = a.u32(), offset = a.u32();
             tg_mtproto_peer_ref p = a.peer();
             return tg_mtproto_build_messages_get_dialogs_page(w, limit, offset, &p);
         }},
        {"get_peer_dialogs",
         [](tg_mtproto_tl_writer *w, Args &a) {
             tg_mtproto_peer_ref p = a.peer();
             return tg_mtproto_build_messages_get_peer_dialogs(w, &p);
         }},
        {"get_history_self",
         [](tg_mtproto_tl_writer *w, Args &a) {
             return tg_mtproto_build_messages_get_history_self(w, a.u32());
         }},
        {"get_history_peer",
         [](tg_mtproto_tl_writer *w, Args &a) {
             // The file gives the peer first, then offset, then limit, matching the builder's
             // parameter order.
             tg_mtproto_peer_ref p = a.peer();
             uint32_t offset = a.u32(), limit = a.u32();
             return tg_mtproto_build_messages_get_history_peer(w, &p, offset, limit);
         }},
        {"get_history_user",
         [](tg_mtproto_tl_writer *w, Args &a) {
             uint32_t ih, il, hh, hl;
             a.u64(&ih, &il);
             a.u64(&hh, &hl);
             return tg_mtproto_build_messages_get_history_user(w, ih, il, hh, hl, a.u32());
         }},
        {"send_self",
         [](tg_mtproto_tl_writer *w, Args &a) {
             std::string text = a.text();
             uint32_t reply = a.u32(), rh, rl;
             a.u64(&rh, &rl);
             return tg_mtproto_build_messages_send_self(w, text.c_str(), reply, rh, rl);
         }},
        {"send_user",
         [](tg_mtproto_tl_writer *w, Args &a) {
             uint32_t ih, il, hh, hl, rh, rl;
             a.u64(&ih, &il);
             a.u64(&hh, &hl);
             std::string text = a.text();
             uint32_t reply = a.u32();
             a.u64(&rh, &rl);
             return tg_mtproto_build_messages_send_user(w, ih, il, hh, hl, text.c_str(), reply,
                                                        rh, rl);
         }},
        {"send_peer",
         [](tg_mtproto_tl_writer *w, Args &a) {
             tg_mtproto_peer_ref p = a.peer();
             std::string text = a.text();
             uint32_t reply = a.u32(), rh, rl;
             a.u64(&rh, &rl);
             return tg_mtproto_build_messages_send_peer(w, &p, text.c_str(), reply, rh, rl);
         }},
        {"edit_message",
         [](tg_mtproto_tl_writer *w, Args &a) {
             tg_mtproto_peer_ref p = a.peer();
             uint32_t id = a.u32();
             std::string text = a.text();
             return tg_mtproto_build_messages_edit_message(w, &p, id, text.c_str());
         }},
        {"delete_messages",
         [](tg_mtproto_tl_writer *w, Args &a) {
             // revoke is taken before the call so that it is sequenced ahead of the message-id
             // token read inside the call.
             int revoke = static_cast<int>(a.u32());
             return tg_mtproto_build_messages_delete_messages(w, revoke, a.u32());
         }},
        {"channels_delete_messages",
         [](tg_mtproto_tl_writer *w, Args &a) {
             uint32_t ih, il, hh, hl;
             a.u64(&ih, &il);
             a.u64(&hh, &hl);
             return tg_mtproto_build_channels_delete_messages(w, ih, il, hh, hl, a.u32());
         }},
        {"channels_get_participants_recent",
         [](tg_mtproto_tl_writer *w, Args &a) {
             uint32_t ih, il, hh, hl;
             a.u64(&ih, &il);
             a.u64(&hh, &hl);
             return tg_mtproto_build_channels_get_participants_recent(w, ih, il, hh, hl,
                                                                      a.u32());
         }},
        {"resolve_username",
         [](tg_mtproto_tl_writer *w, Args &a) {
             std::string name = a.text();
             return tg_mtproto_build_contacts_resolve_username(w, name.c_str());
         }},
        {"resolve_username_flags",
         [](tg_mtproto_tl_writer *w, Args &a) {
             std::string name = a.text();
             return tg_mtproto_build_contacts_resolve_username_flags(w, name.c_str());
         }},
        {"contacts_search",
         [](tg_mtproto_tl_writer *w, Args &a) {
             std::string q = a.text();
             return tg_mtproto_build_contacts_search(w, q.c_str(), a.u32());
         }},
        {"users_get_self",
         [](tg_mtproto_tl_writer *w, Args &) { return tg_mtproto_build_users_get_self(w); }},
        {"updates_get_state",
         [](tg_mtproto_tl_writer *w, Args &) { return tg_mtproto_build_updates_get_state(w); }},
        {"updates_get_difference",
         [](tg_mtproto_tl_writer *w, Args &a) {
             // Three reads are sequenced here. The fourth value, the optional pts_total_limit, is
             // the last token, and a 0 leaves the field out (see FlagsWords).
             uint32_t pts = a.u32(), date = a.u32(), qts = a.u32();
             return tg_mtproto_build_updates_get_difference(w, pts, date, qts, a.u32());
         }},
    };
    return table;
}

// One parsed line of the vector file. line keeps at most 120 characters for SCOPED_TRACE, and args
// holds only the tokens between the builder name and the expected hex.
struct Vector {
    std::string line;
    std::string builder;
    Args args;
    Bytes expected;
};

// Blank lines and lines starting with '#' are skipped. Every other line is split on whitespace:
// the first token is the builder name, the last is the expected output in hex, and everything
// between is arguments.
std::vector<Vector> load_vectors()
{
    std::vector<Vector> out;
    // KW_TEST_DIR comes from the build. A missing file gives an empty list rather than an error,
    // which the main test turns into a failure.
    std::ifstream in(KW_TEST_DIR "/builders_vectors.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        // stringstream >> splits on any run of whitespace, so columns may be aligned with several
        // spaces.
        std::stringstream words(line);
        std::vector<std::string> tokens;
        for (std::string t; words >> t;)
            tokens.push_back(t);
        Vector v;
        v.line = line.substr(0, 120);
        v.builder = tokens.front();
        v.expected = from_hex(tokens.back());
        // The arguments are the tokens without the first and last.
        v.args.tokens.assign(tokens.begin() + 1, tokens.end() - 1);
        out.push_back(v);
    }
    return out;
}

// ---- the simulator's bytes -------------------------------------------------------

TEST(Builders, EveryBuilderWritesWhatTheSimulatorSerializes)
{
    // For every vector, this runs an exact-fit write, two short-buffer writes and a null-writer
    // call. It then checks that each table entry was exercised by at least one line.
    const std::vector<Vector> vectors = load_vectors();
    ASSERT_FALSE(vectors.empty()) << "builders_vectors.txt not found or empty";
    // Keyed by builder name, so several vectors for one builder count once in the final size
    // comparison.
    std::map<std::string, bool> covered;
    for (const Vector &v : vectors) {
        SCOPED_TRACE(v.line);
        auto it = builders().find(v.builder);
        ASSERT_NE(it, builders().end()) << "unknown builder " << v.builder;
        covered[v.builder] = true;

        // Exactly as serialized, not a byte beyond, from a nonzero start.
        Bytes buffer(4 + v.expected.size() + 4, 0xAA);
        tg_mtproto_tl_writer w;
        // The buffer is 4 lead bytes, then the expected size, then a 4-byte guard, all filled with
        // 0xAA. The writer's capacity stops before the guard and writing starts at position 4. The
        // builder must therefore honour a nonzero start and must not need more room than it
        // writes. For a 20-byte expectation the buffer is 28 bytes, the capacity 24, and the
        // position must end at 24.
        tg_mtproto_tl_writer_init(&w, buffer.data(), static_cast<uint32_t>(buffer.size() - 4));
        w.position = 4;
        Args args = v.args;
        ASSERT_EQ(it->second(&w, args), OK);
        EXPECT_EQ(args.next, args.tokens.size()) << "unused arguments";
        ASSERT_EQ(w.position, 4 + v.expected.size());
        EXPECT_EQ(to_hex(Bytes(buffer.begin() + 4, buffer.begin() + w.position)),
                  to_hex(v.expected));
        EXPECT_EQ(buffer.back(), 0xAA);

        // One byte less room: buffer-too-small and the position stays.
        for (uint32_t room : {0u, static_cast<uint32_t>(v.expected.size() - 1)}) {
            // The capacity is 4 plus room, and writing starts at 4. With room 0 nothing fits; with
            // room one less than the expected size only the last byte is missing. Both must give
            // FULL with the position rolled back to 4.
            tg_mtproto_tl_writer_init(&w, buffer.data(), 4 + room);
            w.position = 4;
            args = v.args;
            EXPECT_EQ(it->second(&w, args), FULL) << room;
            EXPECT_EQ(w.position, 4u) << room;
        }

        // A missing writer is refused first.
        args = v.args;
        // Args is reset to the start of the tokens because the previous call consumed them.
        EXPECT_EQ(it->second(nullptr, args), BAD_ARGUMENT);
    }
    // Catches a table entry that no line of the file names.
    EXPECT_EQ(covered.size(), builders().size()) << "a builder without a vector";
}

// ---- peer types and the input peer -----------------------------------------------

TEST(Builders, PeerTypeNames)
{
    // Name lookup works both ways for the three peer types. The fallback name "unknown" is not
    // accepted back, and an input-peer constructor is not treated as a peer type.
    struct Case {
        uint32_t type;
        const char *name;
    } cases[] = {
        {TG_MTPROTO_PEER_USER, "user"},
        {TG_MTPROTO_PEER_CHAT, "chat"},
        {TG_MTPROTO_PEER_CHANNEL, "channel"},
        {0, "unknown"},
        {TG_MTPROTO_INPUT_PEER_USER, "unknown"},
    };
    // For a real type the name round-trips to the same constructor. For any "unknown" result,
    // parsing the name yields 0.
    for (const Case &c : cases) {
        EXPECT_STREQ(tg_mtproto_peer_constructor_name(c.type), c.name);
        const uint32_t back = tg_mtproto_peer_constructor_from_name(c.name);
        EXPECT_EQ(back, std::strcmp(c.name, "unknown") == 0 ? 0u : c.type) << c.name;
    }
    for (const char *other : {"", "User", "users", "peerUser", "chat ", "unknown"})
        EXPECT_EQ(tg_mtproto_peer_constructor_from_name(other), 0u) << other;
    // Matching is exact and case-sensitive, with no trimming, and a null name also gives 0.
    EXPECT_EQ(tg_mtproto_peer_constructor_from_name(nullptr), 0u);
}

TEST(Builders, InputPeerEncoding)
{
    // Expected encodings for the fixed peer below. The user and channel forms are 20 bytes: a
    // constructor word, the 8-byte id and the 8-byte access hash. The chat form is 12 bytes, with
    // no hash.
    const Bytes user = {0x4c, 0xa5, 0xe8, 0xdd, 4, 3, 2, 1, 8, 7, 6, 5,
                        0x0c, 0x0b, 0x0a, 0x09, 0x10, 0x0f, 0x0e, 0x0d};
    const Bytes channel = {0xfc, 0xbb, 0xbc, 0x27, 4, 3, 2, 1, 8, 7, 6, 5,
                           0x0c, 0x0b, 0x0a, 0x09, 0x10, 0x0f, 0x0e, 0x0d};
    const Bytes chat = {0xb9, 0x5c, 0xa9, 0x35, 4, 3, 2, 1, 8, 7, 6, 5};
    struct Case {
        const char *what;
        uint32_t type;
        uint32_t has_hash;
        tg_mtproto_tl_status status;
        Bytes bytes;
    } cases[] = {
        {"user with hash", TG_MTPROTO_PEER_USER, 1, OK, user},
        {"user without hash", TG_MTPROTO_PEER_USER, 0, BAD_ARGUMENT, {}},
        {"channel with hash", TG_MTPROTO_PEER_CHANNEL, 1, OK, channel},
        {"channel without hash", TG_MTPROTO_PEER_CHANNEL, 0, BAD_ARGUMENT, {}},
        {"chat ignores a cached hash", TG_MTPROTO_PEER_CHAT, 1, OK, chat},
        {"chat without hash", TG_MTPROTO_PEER_CHAT, 0, OK, chat},
        {"no type", 0, 1, BAD_ARGUMENT, {}},
        {"an input peer id is no peer type", TG_MTPROTO_INPUT_PEER_USER, 1, BAD_ARGUMENT, {}},
    };
    for (const Case &c : cases) {
        // Each case uses the same id and hash words and varies only the type and the has-hash
        // flag. A refused case must leave the buffer empty at position 0, and
        // tg_mtproto_peer_ref_addressable must agree with whether the write succeeded.
        tg_mtproto_peer_ref p{c.type, 0x05060708, 0x01020304, 0x0d0e0f10, 0x090a0b0c, c.has_hash};
        uint8_t buf[32];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
        EXPECT_EQ(tg_write_input_peer(&w, &p), c.status) << c.what;
        EXPECT_EQ(Bytes(buf, buf + w.position), c.bytes) << c.what;
        EXPECT_EQ(tg_mtproto_peer_ref_addressable(&p), c.status == OK ? 1 : 0) << c.what;
    }
    uint8_t buf[32];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    // A null peer is refused without moving the writer. A null writer is refused even for a chat,
    // which needs no hash.
    EXPECT_EQ(tg_write_input_peer(&w, nullptr), BAD_ARGUMENT);
    EXPECT_EQ(w.position, 0u);
    tg_mtproto_peer_ref chat_ref{TG_MTPROTO_PEER_CHAT, 0, 1, 0, 0, 0};
    EXPECT_EQ(tg_write_input_peer(nullptr, &chat_ref), BAD_ARGUMENT);
    EXPECT_EQ(tg_mtproto_peer_ref_addressable(nullptr), 0);
}

// ---- own argument checks ---------------------------------------------------------

TEST(Builders, OwnChecksRefuseBeforeWriting)
{
    // The builders' own checks. Each failing call must return BAD_ARGUMENT with the writer's
    // position and every byte unchanged. Each call, failing or not, must return BAD_ARGUMENT when
    // given a null writer.
    const tg_mtproto_peer_ref user{TG_MTPROTO_PEER_USER, 0, 7, 0, 9, 1};
    const tg_mtproto_peer_ref user_no_hash{TG_MTPROTO_PEER_USER, 0, 7, 0, 0, 0};
    const tg_mtproto_peer_ref channel_no_hash{TG_MTPROTO_PEER_CHANNEL, 0, 7, 0, 0, 0};
    const tg_mtproto_peer_ref chat{TG_MTPROTO_PEER_CHAT, 0, 7, 0, 0, 0};
    using Call = std::function<tg_mtproto_tl_status(tg_mtproto_tl_writer *)>;
    // Some of these cases pass, and they pin down exemptions. An unaddressable offset peer is
    // ignored when the offset is 0, and a null offset peer is allowed in a dialogs page. send_user
    // takes its hash as raw words, so it needs no hash flag. An edit may have empty text, but a
    // send may not.
    struct Case {
        const char *what;
        Call call;
        tg_mtproto_tl_status want;
    } cases[] = {
        {"dialogs limit 0", [](auto w) { return tg_mtproto_build_messages_get_dialogs(w, 0); },
         BAD_ARGUMENT},
        {"dialogs page limit 0",
         [&](auto w) { return tg_mtproto_build_messages_get_dialogs_page(w, 0, 5, &user); },
         BAD_ARGUMENT},
        {"dialogs page offset user without hash",
         [&](auto w) {
             return tg_mtproto_build_messages_get_dialogs_page(w, 10, 5, &user_no_hash);
         },
         BAD_ARGUMENT},
        {"dialogs page offset 0 ignores an unaddressable peer",
         [&](auto w) {
             return tg_mtproto_build_messages_get_dialogs_page(w, 10, 0, &user_no_hash);
         },
         OK},
        {"dialogs page null peer",
         [](auto w) { return tg_mtproto_build_messages_get_dialogs_page(w, 10, 5, nullptr); },
         OK},
        {"peer dialogs user without hash",
         [&](auto w) { return tg_mtproto_build_messages_get_peer_dialogs(w, &user_no_hash); },
         BAD_ARGUMENT},
        {"peer dialogs null peer",
         [](auto w) { return tg_mtproto_build_messages_get_peer_dialogs(w, nullptr); },
         BAD_ARGUMENT},
        {"history self limit 0",
         [](auto w) { return tg_mtproto_build_messages_get_history_self(w, 0); }, BAD_ARGUMENT},
        {"history peer limit 0",
         [&](auto w) { return tg_mtproto_build_messages_get_history_peer(w, &chat, 0, 0); },
         BAD_ARGUMENT},
        {"history peer channel without hash",
         [&](auto w) {
             return tg_mtproto_build_messages_get_history_peer(w, &channel_no_hash, 0, 5);
         },
         BAD_ARGUMENT},
        {"history peer null",
         [](auto w) { return tg_mtproto_build_messages_get_history_peer(w, nullptr, 0, 5); },
         BAD_ARGUMENT},
        {"history user limit 0",
         [](auto w) { return tg_mtproto_build_messages_get_history_user(w, 0, 1, 0, 2, 0); },
         BAD_ARGUMENT},
        {"send self empty",
         [](auto w) { return tg_mtproto_build_messages_send_self(w, "", 0, 0, 1); },
         BAD_ARGUMENT},
        {"send self null",
         [](auto w) { return tg_mtproto_build_messages_send_self(w, nullptr, 0, 0, 1); },
         BAD_ARGUMENT},
        {"send user empty",
         [](auto w) { return tg_mtproto_build_messages_send_user(w, 0, 1, 0, 2, "", 0, 0, 1); },
         BAD_ARGUMENT},
        {"send user needs no hash flag",
         [](auto w) {
             return tg_mtproto_build_messages_send_user(w, 0, 1, 0, 0, "hi", 0, 0, 1);
         },
         OK},
        {"send peer null text",
         [&](auto w) { return tg_mtproto_build_messages_send_peer(w, &user, nullptr, 0, 0, 1); },
         BAD_ARGUMENT},
        {"send peer user without hash",
         [&](auto w) {
             return tg_mtproto_build_messages_send_peer(w, &user_no_hash, "hi", 0, 0, 1);
         },
         BAD_ARGUMENT},
        {"send peer null peer",
         [](auto w) { return tg_mtproto_build_messages_send_peer(w, nullptr, "hi", 0, 0, 1); },
         BAD_ARGUMENT},
        {"edit null text",
         [&](auto w) { return tg_mtproto_build_messages_edit_message(w, &user, 5, nullptr); },
         BAD_ARGUMENT},
        {"edit empty text is allowed",
         [&](auto w) { return tg_mtproto_build_messages_edit_message(w, &user, 5, ""); }, OK},
        {"edit channel without hash",
         [&](auto w) {
             return tg_mtproto_build_messages_edit_message(w, &channel_no_hash, 5, "x");
         },
         BAD_ARGUMENT},
        {"participants limit 0",
         [](auto w) {
             return tg_mtproto_build_channels_get_participants_recent(w, 0, 1, 0, 2, 0);
         },
         BAD_ARGUMENT},
        {"resolve empty",
         [](auto w) { return tg_mtproto_build_contacts_resolve_username(w, ""); }, BAD_ARGUMENT},
        {"resolve null",
         [](auto w) { return tg_mtproto_build_contacts_resolve_username(w, nullptr); },
         BAD_ARGUMENT},
        {"resolve flags empty",
         [](auto w) { return tg_mtproto_build_contacts_resolve_username_flags(w, ""); },
         BAD_ARGUMENT},
        {"search empty",
         [](auto w) { return tg_mtproto_build_contacts_search(w, "", 5); }, BAD_ARGUMENT},
        {"search null",
         [](auto w) { return tg_mtproto_build_contacts_search(w, nullptr, 5); }, BAD_ARGUMENT},
        {"search limit 0",
         [](auto w) { return tg_mtproto_build_contacts_search(w, "a", 0); }, BAD_ARGUMENT},
    };
    for (const Case &c : cases) {
        uint8_t buf[128];
        // Prefilling with 0xAA and starting at position 8 makes any write before a refusal
        // visible, either as a changed byte or as a moved position.
        std::memset(buf, 0xAA, sizeof buf);
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
        w.position = 8;
        EXPECT_EQ(c.call(&w), c.want) << c.what;
        if (c.want != OK) {
            EXPECT_EQ(w.position, 8u) << c.what;
            EXPECT_EQ(Bytes(buf, buf + sizeof buf), Bytes(sizeof buf, 0xAA))
                << c.what << ": wrote before refusing";
        }
        // This runs after the real-writer call, so builders that succeeded are also checked to
        // refuse a null writer.
        EXPECT_EQ(c.call(nullptr), BAD_ARGUMENT) << c.what;
    }
}

// ---- the edge cases of the flags words --------------------------------------------

uint32_t word_at(const uint8_t *buf, uint32_t offset) { return tg_load_le32(buf + offset); }

// Offsets in these checks follow from the encodings above. The constructor is at byte 0 and flags
// at 4, and a chat input peer takes 12 bytes, so with a chat peer the next field of sendMessage
// and editMessage starts at byte 20.
TEST(Builders, FlagsWords)
{
    uint8_t buf[512];
    tg_mtproto_tl_writer w;
    const tg_mtproto_peer_ref chat{TG_MTPROTO_PEER_CHAT, 0, 42, 0, 0, 0};

    // sendMessage: flags 0 and no reply block without a reply id, exactly 1 with one.
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    // Reply id 0 means no reply: flags stay 0 and no reply block is written.
    ASSERT_EQ(tg_mtproto_build_messages_send_peer(&w, &chat, "abc", 0, 0, 1), OK);
    EXPECT_EQ(word_at(buf, 4), 0u);
    // 4 (constructor) + 4 (flags) + 12 (chat peer) = 20. This word is the start of the "abc"
    // string, compared as a little-endian word.
    EXPECT_EQ(word_at(buf, 20), 0x63626103u) << "the message string right after the peer";
    const uint32_t plain_length = w.position;
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    // A nonzero reply id sets flags to exactly 1 and inserts a 12-byte block at byte 20: the reply
    // constructor, a 0 word, then the id 9.
    ASSERT_EQ(tg_mtproto_build_messages_send_peer(&w, &chat, "abc", 9, 0, 1), OK);
    EXPECT_EQ(word_at(buf, 4), 1u);
    EXPECT_EQ(word_at(buf, 20), TG_MTPROTO_INPUT_REPLY_TO_MESSAGE);
    EXPECT_EQ(word_at(buf, 24), 0u);
    EXPECT_EQ(word_at(buf, 28), 9u);
    // The reply block makes the request exactly 12 bytes longer than the plain one.
    EXPECT_EQ(w.position, plain_length + 12);

    // getDifference without pts_total_limit: flags 0, the field left out.
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    // With pts_total_limit 0 the request is five words: constructor, flags, pts, date, qts. That
    // gives 20 bytes, with date directly after pts at byte 12.
    ASSERT_EQ(tg_mtproto_build_updates_get_difference(&w, 10, 20, 30, 0), OK);
    EXPECT_EQ(w.position, 20u);
    EXPECT_EQ(word_at(buf, 4), 0u);
    EXPECT_EQ(word_at(buf, 12), 20u) << "date follows pts";

    // editMessage: 0x800 also for an empty text.
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    // The expected length is constructor, flags, chat peer, message id, and 4 bytes for the empty
    // string. That is 4 + 4 + 12 + 4 + 4 = 28, with flag 0x800 still set.
    ASSERT_EQ(tg_mtproto_build_messages_edit_message(&w, &chat, 3, ""), OK);
    EXPECT_EQ(word_at(buf, 4), 0x800u);
    EXPECT_EQ(w.position, 4u + 4 + 12 + 4 + 4);
}

// ---- reading updates.state ---------------------------------------------------------

TEST(Builders, UpdatesStateReader)
{
    // Five little-endian words, 100 to 104, in the order named on the next line. A successful
    // parse must copy the first four into the record.
    uint8_t body[20];
    for (uint32_t i = 0; i < 5; ++i)
        tg_store_le32(body + 4 * i, 100 + i); // pts, qts, date, seq, unread_count
    // Four extra zero bytes check that trailing data after the record is accepted.
    uint8_t longer[24] = {};
    std::memcpy(longer, body, sizeof body);
    struct Case {
        const char *what;
        uint32_t constructor;
        const uint8_t *body;
        uint32_t length;
        bool with_state;
        tg_mtproto_tl_status want;
    } cases[] = {
        {"whole", TG_MTPROTO_UPDATES_STATE, body, 20, true, OK},
        {"longer body", TG_MTPROTO_UPDATES_STATE, longer, 24, true, OK},
        {"without unread_count", TG_MTPROTO_UPDATES_STATE, body, 16, true,
         TG_MTPROTO_TL_TRUNCATED},
        {"empty", TG_MTPROTO_UPDATES_STATE, body, 0, true, TG_MTPROTO_TL_TRUNCATED},
        {"other constructor", TG_MTPROTO_UPDATES_GET_STATE, body, 20, true,
         TG_MTPROTO_TL_INVALID_DATA},
        {"null body with length", TG_MTPROTO_UPDATES_STATE, nullptr, 20, true,
         TG_MTPROTO_TL_INVALID_DATA},
        {"null body", TG_MTPROTO_UPDATES_STATE, nullptr, 0, true, TG_MTPROTO_TL_INVALID_DATA},
        {"null record", TG_MTPROTO_UPDATES_STATE, body, 20, false, TG_MTPROTO_TL_INVALID_DATA},
    };
    for (const Case &c : cases) {
        // Starting from 9s shows that every failure with a record given clears all four fields,
        // rather than leaving stale values.
        tg_mtproto_updates_state s{9, 9, 9, 9};
        EXPECT_EQ(tg_mtproto_parse_updates_state(c.constructor, c.body, c.length,
                                                 c.with_state ? &s : nullptr),
                  c.want)
            << c.what;
        if (c.want == OK) {
            EXPECT_EQ(s.pts, 100u);
            EXPECT_EQ(s.qts, 101u);
            EXPECT_EQ(s.date, 102u);
            EXPECT_EQ(s.seq, 103u);
        } else if (c.with_state) {
            // Every field was 9 before the call, so a sum of 0 means each one was cleared.
            EXPECT_EQ(s.pts + s.qts + s.date + s.seq, 0u) << c.what << ": zeroed";
        }
    }
}

// ---- the callers' rules -------------------------------------------------------------

TEST(Builders, RandomIdGoesOnTheWireInTheOrderDrawn)
{
    // tg_mtproto_random_id_from_bytes reads the 8 drawn bytes as a little-endian 64-bit value.
    // Bytes 0 to 3 become low (0x040302f1) and bytes 4 to 7 become high (0x88070605). Written back
    // as a 64-bit little-endian field, the id reproduces the drawn order.
    const uint8_t drawn[8] = {0xf1, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x88};
    uint32_t high = 0, low = 0;
    tg_mtproto_random_id_from_bytes(drawn, &high, &low);
    EXPECT_EQ(high, 0x88070605u);
    EXPECT_EQ(low, 0x040302f1u);
    uint8_t buf[64];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    ASSERT_EQ(tg_mtproto_build_messages_send_self(&w, "a", 0, high, low), OK);
    // In send_self the random id is the last 8 bytes of the request.
    EXPECT_EQ(Bytes(buf + w.position - 8, buf + w.position), Bytes(drawn, drawn + 8));

    // Two draws from the secure source differ.
    uint32_t h1 = 0, l1 = 0, h2 = 0, l2 = 0;
    // tg_mtproto_draw_random_id returns 1 when it fills both words and 0 when an output pointer is
    // null.
    EXPECT_EQ(tg_mtproto_draw_random_id(&h1, &l1), 1);
    EXPECT_EQ(tg_mtproto_draw_random_id(&h2, &l2), 1);
    // Two 64-bit draws that collide are negligible in probability, so equal draws point to a
    // source that is not advancing.
    EXPECT_TRUE(h1 != h2 || l1 != l2);
    EXPECT_EQ(tg_mtproto_draw_random_id(nullptr, &l1), 0);
}

TEST(Builders, DifferenceFromStateUsesTheFixedLimitInItsBuffer)
{
    // The state values sit near the 32-bit edges, to show they are copied as raw words.
    const tg_mtproto_updates_state s{0xffffffff, 0x7fffffff, 0xfffffffe, 3};
    uint8_t buf[TG_MTPROTO_GET_DIFFERENCE_QUERY_SIZE];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    // The from-state builder must produce exactly what the general builder produces with
    // pts_total_limit 6. It must also fit the buffer sized by
    // TG_MTPROTO_GET_DIFFERENCE_QUERY_SIZE.
    ASSERT_EQ(tg_mtproto_build_updates_get_difference_from_state(&w, &s), OK);
    uint8_t want[64];
    tg_mtproto_tl_writer v;
    tg_mtproto_tl_writer_init(&v, want, sizeof want);
    ASSERT_EQ(tg_mtproto_build_updates_get_difference(&v, s.pts, s.date, s.qts, 6), OK);
    EXPECT_EQ(Bytes(buf, buf + w.position), Bytes(want, want + v.position));
    // With the limit present it follows pts, so byte 12 holds 6 rather than the date seen in
    // FlagsWords.
    EXPECT_EQ(word_at(buf, 12), 6u);
    EXPECT_EQ(tg_mtproto_build_updates_get_difference_from_state(&w, nullptr), BAD_ARGUMENT);

    // getState must fit its own size constant.
    uint8_t state_buf[TG_MTPROTO_GET_STATE_QUERY_SIZE];
    tg_mtproto_tl_writer_init(&w, state_buf, sizeof state_buf);
    EXPECT_EQ(tg_mtproto_build_updates_get_state(&w), OK);
}

TEST(Builders, HistoryOffsetOverrideAppliesToOneRequest)
{
    const tg_mtproto_peer_ref chat{TG_MTPROTO_PEER_CHAT, 0, 42, 0, 0, 0};
    uint8_t buf[128];
    tg_mtproto_tl_writer w;

    // tg_mtproto_history_offset_id_override is a global that the next history fetch consumes. It
    // lands at byte 16, after the 4-byte constructor and the 12-byte chat peer, and is reset to 0
    // by that fetch.
    tg_mtproto_history_offset_id_override = 777;
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    ASSERT_EQ(tg_mtproto_build_messages_get_history_fetch(&w, &chat, 10), OK);
    EXPECT_EQ(word_at(buf, 16), 777u) << "offset_id after inputPeerChat";
    EXPECT_EQ(tg_mtproto_history_offset_id_override, 0u);

    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    ASSERT_EQ(tg_mtproto_build_messages_get_history_fetch(&w, &chat, 10), OK);
    // With the override gone, offset_id is 0 again.
    EXPECT_EQ(word_at(buf, 16), 0u) << "the next fetch asks for the newest page";

    // Cleared also when the build fails.
    tg_mtproto_history_offset_id_override = 555;
    // A limit of 0 is refused, but the override is still cleared. A refused fetch therefore cannot
    // carry the offset into a later request.
    EXPECT_EQ(tg_mtproto_build_messages_get_history_fetch(&w, &chat, 0), BAD_ARGUMENT);
    EXPECT_EQ(tg_mtproto_history_offset_id_override, 0u);
}

TEST(Builders, DialogsPageOffset)
{
    using Row = tg_mtproto_dialogs_offset_row;
    // In each row, the second field is the top message id. A row is skipped when that is 0 or when
    // the third field is 1. The scan runs from the last row backwards and takes the first row
    // whose peer is addressable.
    const tg_mtproto_peer_ref user{TG_MTPROTO_PEER_USER, 0, 1, 0, 11, 1};
    const tg_mtproto_peer_ref user_no_hash{TG_MTPROTO_PEER_USER, 0, 2, 0, 0, 0};
    const tg_mtproto_peer_ref chat{TG_MTPROTO_PEER_CHAT, 0, 3, 0, 0, 0};
    const tg_mtproto_peer_ref channel{TG_MTPROTO_PEER_CHANNEL, 0, 4, 0, 44, 1};
    const tg_mtproto_peer_ref channel_no_hash{TG_MTPROTO_PEER_CHANNEL, 0, 5, 0, 0, 0};
    // found is the expected return value, and offset_id and id_low are the expected outputs. When
    // nothing is found both outputs are zeroed: offset 0, peer type 0.
    struct Case {
        const char *what;
        std::vector<Row> rows;
        int found;
        uint32_t offset_id;
        uint32_t id_low;
    } cases[] = {
        {"empty cache", {}, 0, 0, 0},
        {"last addressable row", {{chat, 100, 0}, {user, 500, 0}}, 1, 500, 1},
        {"walks back past unaddressable rows",
         {{channel, 300, 0}, {user_no_hash, 900, 0}, {channel_no_hash, 800, 0}}, 1, 300, 4},
        {"skips self and rows without a top message",
         {{chat, 50, 0}, {user, 700, 1}, {channel, 0, 0}}, 1, 50, 3},
        {"nothing usable", {{user, 10, 1}, {user_no_hash, 20, 0}}, 0, 0, 0},
    };
    // Trace of the "walks back" case. channel_no_hash at 800 and user_no_hash at 900 have no hash
    // and are passed over, so the channel row gives offset 300 and id_low 4.
    for (const Case &c : cases) {
        // The outputs start as 99 and 7s so that writes on the not-found path can be seen.
        uint32_t offset_id = 99;
        tg_mtproto_peer_ref peer{7, 7, 7, 7, 7, 7};
        EXPECT_EQ(tg_mtproto_dialogs_page_offset(c.rows.data(), c.rows.size(), &offset_id, &peer),
                  c.found)
            << c.what;
        EXPECT_EQ(offset_id, c.offset_id) << c.what;
        EXPECT_EQ(peer.id_low, c.id_low) << c.what;
        if (!c.found) {
            EXPECT_EQ(peer.type, 0u) << c.what;
        }

        // The page request built from it fits the caller's buffer.
        uint8_t buf[TG_MTPROTO_DIALOGS_PAGE_QUERY_SIZE];
        // The chosen offset and peer, or the zeroed ones, must build a full-limit page in
        // TG_MTPROTO_DIALOGS_PAGE_QUERY_SIZE bytes. The request's input peer starts at byte 16.
        tg_mtproto_tl_writer w, w2;
        tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
        EXPECT_EQ(tg_mtproto_build_messages_get_dialogs_page(&w, TG_MTPROTO_DIALOGS_LIMIT_MAX,
                                                             offset_id, &peer),
                  OK)
            << c.what;
        uint8_t input_peer[32];
        tg_mtproto_tl_writer_init(&w2, input_peer, sizeof input_peer);
        // With no usable row the expected offset peer is the empty input peer, one constructor
        // word.
        if (c.found) {
            ASSERT_EQ(tg_write_input_peer(&w2, &peer), OK) << c.what;
        } else {
            ASSERT_EQ(tg_mtproto_tl_write_u32(&w2, TG_MTPROTO_INPUT_PEER_EMPTY), OK);
        }
        EXPECT_EQ(Bytes(buf + 16, buf + 16 + w2.position),
                  Bytes(input_peer, input_peer + w2.position))
            << c.what;
    }
    // A null row pointer with a nonzero count, and null outputs, report nothing found.
    EXPECT_EQ(tg_mtproto_dialogs_page_offset(nullptr, 3, nullptr, nullptr), 0);
}

TEST(Builders, DeletionByPeerKind)
{
    // tg_mtproto_build_delete_for_peer picks the request from the peer kind. A channel uses
    // channels.deleteMessages with the inputChannel constructor next. A user or chat uses
    // messages.deleteMessages with flags 1 next. The message id is always the last word.
    struct Case {
        const char *what;
        tg_mtproto_peer_ref peer;
        uint32_t message_id;
        tg_mtproto_tl_status want;
        uint32_t constructor;
        uint32_t flags_or_channel; // the word after the constructor
    } cases[] = {
        {"channel", {TG_MTPROTO_PEER_CHANNEL, 0, 5, 0, 6, 1}, 9, OK,
         TG_MTPROTO_CHANNELS_DELETE_MESSAGES, TG_MTPROTO_INPUT_CHANNEL},
        {"channel without hash", {TG_MTPROTO_PEER_CHANNEL, 0, 5, 0, 0, 0}, 9, BAD_ARGUMENT, 0, 0},
        {"user: revoke", {TG_MTPROTO_PEER_USER, 0, 5, 0, 6, 1}, 9, OK,
         TG_MTPROTO_MESSAGES_DELETE_MESSAGES, 1},
        {"chat: revoke", {TG_MTPROTO_PEER_CHAT, 0, 5, 0, 0, 0}, 9, OK,
         TG_MTPROTO_MESSAGES_DELETE_MESSAGES, 1},
        {"message id 0", {TG_MTPROTO_PEER_CHAT, 0, 5, 0, 0, 0}, 0, BAD_ARGUMENT, 0, 0},
    };
    for (const Case &c : cases) {
        uint8_t buf[TG_MTPROTO_DELETE_MESSAGES_QUERY_SIZE];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
        // Refusals, such as a channel without a hash or message id 0, must leave position 0.
        EXPECT_EQ(tg_mtproto_build_delete_for_peer(&w, &c.peer, c.message_id), c.want) << c.what;
        if (c.want != OK) {
            EXPECT_EQ(w.position, 0u) << c.what;
            continue;
        }
        EXPECT_EQ(word_at(buf, 0), c.constructor) << c.what;
        EXPECT_EQ(word_at(buf, 4), c.flags_or_channel) << c.what;
        EXPECT_EQ(word_at(buf, w.position - 4), c.message_id) << c.what;
    }
    uint8_t buf[16];
    tg_mtproto_tl_writer w;
    tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
    EXPECT_EQ(tg_mtproto_build_delete_for_peer(&w, nullptr, 1), BAD_ARGUMENT);
}

TEST(Builders, SendMessageBufferHoldsItsLongestText)
{
    // The largest request: a channel peer and a reply block. 48 bytes around
    // the text leave 464 for the string (4-byte header): 460 text bytes.
    const tg_mtproto_peer_ref channel{TG_MTPROTO_PEER_CHANNEL, 1, 2, 3, 4, 1};
    // 460 text bytes plus the 4-byte header gives 464, a multiple of 4, which fits exactly. 461
    // would need 465 bytes and pads to 468, which is too large. 253 and 254 straddle the length at
    // which the string header grows to 4 bytes.
    struct Case {
        size_t length;
        tg_mtproto_tl_status want;
    } cases[] = {{253, OK}, {254, OK}, {460, OK}, {461, FULL}, {1000, FULL}};
    for (const Case &c : cases) {
        const std::string text(c.length, 'q');
        uint8_t buf[TG_MTPROTO_SEND_MESSAGE_QUERY_SIZE];
        tg_mtproto_tl_writer w;
        tg_mtproto_tl_writer_init(&w, buf, sizeof buf);
        EXPECT_EQ(tg_mtproto_build_messages_send_peer(&w, &channel, text.c_str(), 77, 5, 6),
                  c.want)
            << c.length;
        // An overlong text must fail with nothing left written in the buffer.
        if (c.want != OK) {
            EXPECT_EQ(w.position, 0u) << c.length;
        }
    }
}

} // namespace
