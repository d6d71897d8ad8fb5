// Property test of the message readers over random valid layer-214 results
// written by the simulator's generator (tools/testdc/tl_random.py, built
// from the schema file through the simulator's own TL writer, independent of
// the walker's tables): every text message is read with its id, date, out
// flag, reply id, quote and text, no entry is made that was not written, the
// counters are exact, and the walker steps over every result to its last
// byte (updates included).
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_tl_walk.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Seed and case count passed to the generator; the test's end expects exactly kCases cases back.
constexpr unsigned kSeed = 214;
constexpr unsigned kCases = 2000;

// Turns hex text into bytes two digits at a time, so "0a1f" gives 0x0a, 0x1f; "-" stands for an
// empty field and a lone trailing digit is dropped.
std::vector<uint8_t> unhex(const std::string &hex)
{
    std::vector<uint8_t> out;
    if (hex == "-")
        return out;
    out.reserve(hex.size() / 2);
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Runs the generator script and gathers its whole standard output in 64 KiB reads. A failed popen
// returns an empty string, which the test stops on; a non-zero exit of the script is a failure.
std::string generate()
{
    const std::string cmd = "/usr/bin/python3 " KW_SOURCE_DIR "/tools/testdc/tl_random.py --seed " +
                            std::to_string(kSeed) + " --count " + std::to_string(kCases);
    FILE *p = popen(cmd.c_str(), "r");
    std::string all;
    if (p == nullptr)
        return all;
    char buf[65536];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        all.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    return all;
}

// Drops every *, _, ` and ~ from the read text, so the comparison with the generator's text
// ignores these marker characters.
std::string without_markers(const char *text)
{
    std::string s;
    for (const char *p = text; *p != '\0'; ++p)
        if (std::strchr("*_`~", *p) == nullptr)
            s.push_back(*p);
    return s;
}

// The columns of one "msg" line: the message fields, then the quote and the text as bytes.
struct expected_entry {
    uint32_t id, date, out, has_reply, reply_to;
    std::string quote, text;
};

// Checks one generated result. Each result is walked to its last byte and read for peers; only
// results with an "expect" line are also read as a text list and a summary.
void check_case(const std::string &kind, const std::vector<uint8_t> &whole, bool has_expect,
                const uint32_t expect[5], const std::vector<expected_entry> &entries,
                tg_mtproto_message_text_list *list, tg_mtproto_peer_cache *cache)
{
    ASSERT_GE(whole.size(), 4u);
    // The result starts with its constructor: the walker gets the whole buffer, the other readers
    // only the body after these four bytes.
    const uint32_t ctor = tg_mtproto_load_le32(whole.data());
    const uint8_t *body = whole.data() + 4;
    const uint32_t length = static_cast<uint32_t>(whole.size() - 4);
    // the walker steps over the whole result
    const int c = tg_tl_find_ctor(ctor);
    ASSERT_GE(c, 0);
    tg_mtproto_tl_reader r;
    tg_mtproto_tl_reader_init(&r, whole.data(), static_cast<uint32_t>(whole.size()));
    tg_tl_walk walk{};
    // Steps over the boxed type of this constructor; on failure the unknown constructor the walker
    // met is printed in hex.
    ASSERT_EQ(tg_tl_skip(&r, tg_tl_boxed(tg_tl_ctor_type_of(c)), &walk), TG_TL_WALK_OK)
        << kind << " unknown 0x" << std::hex << walk.unknown;
    EXPECT_EQ(r.position, whole.size());
    EXPECT_EQ(tg_mtproto_parse_message_peers(ctor, body, length, cache), TG_MTPROTO_TL_OK);
    if (!has_expect)
        return;
    ASSERT_EQ(tg_mtproto_parse_message_text_list(ctor, body, length, list), TG_MTPROTO_TL_OK);
    EXPECT_EQ(list->failed, 0u);
    EXPECT_EQ(list->first_failed, 0u);
    EXPECT_EQ(list->truncated, 0u);
    // The five expected counters are, in order: text entries read, length of the message vector,
    // total count, chats and users.
    EXPECT_EQ(list->count, expect[0]);
    EXPECT_EQ(list->vector_count, expect[1]);
    EXPECT_EQ(list->total_count, expect[2]);
    tg_mtproto_messages_summary s;
    ASSERT_EQ(tg_mtproto_parse_messages_summary(ctor, body, length, &s), TG_MTPROTO_TL_OK);
    EXPECT_EQ(s.messages, expect[1]);
    EXPECT_EQ(s.chats, expect[3]);
    EXPECT_EQ(s.users, expect[4]);
    // Entries are compared in order, one per "msg" line; stopping here keeps the loop from
    // indexing past the list.
    ASSERT_EQ(list->count, entries.size());
    for (size_t i = 0; i < entries.size(); ++i) {
        const tg_mtproto_message_text &m = list->entries[i];
        const expected_entry &e = entries[i];
        SCOPED_TRACE(e.id);
        EXPECT_EQ(m.id, e.id);
        EXPECT_EQ(m.date, e.date);
        EXPECT_EQ(m.out, e.out);
        EXPECT_EQ(m.has_reply, e.has_reply);
        EXPECT_EQ(m.reply_to_msg_id, e.reply_to);
        EXPECT_EQ(std::string(m.quote), e.quote);
        EXPECT_EQ(without_markers(m.text), e.text);
        EXPECT_EQ(m.has_text, 1u);
    }
}

TEST(ParseProperty, RandomResultsOfTheLayerReadExactly)
{
    const std::string all = generate();
    ASSERT_FALSE(all.empty());
    // One list and one peer cache, made on the heap, are passed to every case.
    auto list = std::make_unique<tg_mtproto_message_text_list>();
    auto cache = std::make_unique<tg_mtproto_peer_cache>();
    std::istringstream in(all);
    std::string line, kind;
    std::vector<uint8_t> whole;
    std::vector<expected_entry> entries;
    uint32_t expect[5] = {};
    bool has_expect = false;
    unsigned cases = 0, messages = 0;
    // Output lines are "case <kind> <hex>", "expect" with five counters, "msg" with seven columns,
    // and "end", which checks everything gathered since the last "case".
    while (std::getline(in, line)) {
        std::istringstream f(line);
        std::string tag;
        f >> tag;
        if (tag == "case") {
            std::string hex;
            f >> kind >> hex;
            whole = unhex(hex);
            entries.clear();
            has_expect = false;
        } else if (tag == "expect") {
            for (uint32_t &v : expect)
                f >> v;
            has_expect = true;
        } else if (tag == "msg") {
            expected_entry e;
            std::string quote, text;
            f >> e.id >> e.date >> e.out >> e.has_reply >> e.reply_to >> quote >> text;
            const std::vector<uint8_t> q = unhex(quote), t = unhex(text);
            e.quote.assign(q.begin(), q.end());
            e.text.assign(t.begin(), t.end());
            entries.push_back(e);
        } else if (tag == "end") {
            SCOPED_TRACE("case " + std::to_string(cases) + " " + kind);
            check_case(kind, whole, has_expect, expect, entries, list.get(), cache.get());
            ++cases;
            messages += static_cast<unsigned>(entries.size());
            // An ASSERT in check_case only returns from it, so the loop checks for failures itself
            // and stops at the first failing case.
            if (HasFatalFailure() || ::testing::Test::HasFailure())
                break; // the first failing case is enough to see
        }
    }
    EXPECT_EQ(cases, kCases);
    // More than 10000 text entries must have been checked over the 2000 cases.
    EXPECT_GT(messages, kCases * 5); // the lists carried many text messages
}

} // namespace
