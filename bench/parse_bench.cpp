// The message readers over a 100-message history written by the simulator's
// generator of random layer-214 results (tools/testdc/tl_random.py, seed
// 100), beside two peers in the same run: a plain copy of the same bytes and
// the bare walk of the generic walker. Each line prints the best time per
// result, messages per second, and the ratio to the copy (lower is better);
// then the size of the constructor tables.
//
//   kw_parse_bench            the timing table
//   kw_parse_bench --quick    fewer repetitions
#include "tg_mtproto_parse.h"
#include "tg_mtproto_parse_peers.h"
#include "tg_tl_walk.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

constexpr unsigned kMessages = 100;

std::vector<uint8_t> history()
{
    const std::string cmd = "/usr/bin/python3 " KW_SOURCE_DIR
                            "/tools/testdc/tl_random.py --seed 100 --history " +
                            std::to_string(kMessages);
    std::vector<uint8_t> out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr)
        return out;
    int hi = -1, c;
    while ((c = std::fgetc(p)) != EOF) {
        int v = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (v < 0)
            continue;
        if (hi < 0) {
            hi = v;
        } else {
            out.push_back(static_cast<uint8_t>(hi << 4 | v));
            hi = -1;
        }
    }
    if (pclose(p) != 0)
        out.clear();
    return out;
}

template <class F> double best_seconds(F f, int rounds, int per_round)
{
    double best = 1e9;
    for (int r = 0; r < rounds; ++r) {
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < per_round; ++i)
            f();
        const auto t1 = std::chrono::steady_clock::now();
        const double s = std::chrono::duration<double>(t1 - t0).count() / per_round;
        if (s < best)
            best = s;
    }
    return best;
}

volatile uint32_t g_sink;

} // namespace

int main(int argc, char **argv)
{
    const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
    const int rounds = quick ? 3 : 15, per_round = quick ? 20 : 200;
    const std::vector<uint8_t> whole = history();
    if (whole.size() < 8) {
        std::fprintf(stderr, "parse bench: the generator gave no history\n");
        return 1;
    }
    const uint32_t ctor = tg_mtproto_load_le32(whole.data());
    const uint8_t *body = whole.data() + 4;
    const uint32_t length = static_cast<uint32_t>(whole.size() - 4);
    auto list = std::make_unique<tg_mtproto_message_text_list>();
    auto cache = std::make_unique<tg_mtproto_peer_cache>();
    std::vector<uint8_t> copy(whole.size());

    if (tg_mtproto_parse_message_text_list(ctor, body, length, list.get()) != TG_MTPROTO_TL_OK ||
        list->failed != 0 || list->vector_count != kMessages) {
        std::fprintf(stderr, "parse bench: the history did not read whole\n");
        return 1;
    }
    const double t_copy = best_seconds(
        [&] {
            std::memcpy(copy.data(), whole.data(), whole.size());
            g_sink = copy[whole.size() / 2];
        },
        rounds, per_round);
    const double t_walk = best_seconds(
        [&] {
            tg_mtproto_tl_reader r;
            tg_mtproto_tl_reader_init(&r, whole.data(), static_cast<uint32_t>(whole.size()));
            g_sink = tg_tl_skip(&r, tg_tl_boxed(TG_TL_TYPE_messages_Messages), nullptr);
        },
        rounds, per_round);
    const double t_list = best_seconds(
        [&] {
            g_sink = tg_mtproto_parse_message_text_list(ctor, body, length, list.get());
        },
        rounds, per_round);
    const double t_peers = best_seconds(
        [&] { g_sink = tg_mtproto_parse_message_peers(ctor, body, length, cache.get()); }, rounds,
        per_round);

    std::printf("history: %u messages (%u with text), %zu bytes\n", kMessages, list->count,
                whole.size());
    std::printf("%-28s %12s %14s %10s\n", "", "us/result", "messages/s", "vs copy");
    const struct {
        const char *name;
        double t;
    } rows[] = {{"copy (peer)", t_copy},
                {"walker, whole result", t_walk},
                {"message text list", t_list},
                {"peers of the result", t_peers}};
    for (const auto &row : rows)
        std::printf("%-28s %12.2f %14.0f %9.1fx\n", row.name, row.t * 1e6, kMessages / row.t,
                    row.t / t_copy);
    const size_t tables = TG_TL_CTOR_COUNT * (sizeof tg_tl_ctor_id[0] + sizeof tg_tl_ctor_type[0]) +
                          sizeof tg_tl_ctor_field + sizeof tg_tl_field_type +
                          sizeof tg_tl_field_cond + sizeof tg_tl_vector_elem +
                          sizeof tg_tl_type_name + sizeof tg_tl_name_pool;
    std::printf("tables: %u types, %u constructors, %u fields, %zu bytes (%.2f bytes per "
                "constructor; the history itself is %zu bytes, ratio %.2f)\n",
                TG_TL_TYPE_COUNT, TG_TL_CTOR_COUNT, TG_TL_FIELD_COUNT, tables,
                static_cast<double>(tables) / TG_TL_CTOR_COUNT, whole.size(),
                static_cast<double>(tables) / static_cast<double>(whole.size()));
    return 0;
}
