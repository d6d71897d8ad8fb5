#include "tg_mtproto_message_id.h"

void tg_mtproto_client_message_id(uint32_t now, uint32_t low_hint,
                                  const tg_mtproto_message_id *previous,
                                  tg_mtproto_message_id *out)
{
    if (out == nullptr)
        return;
    uint32_t lower = low_hint & ~3u;
    if (lower == 0)
        lower = 4;
    if (previous == nullptr || previous->upper < now ||
        (previous->upper == now && previous->lower < lower)) {
        *out = {now, lower};
        return;
    }
    uint32_t next = (previous->lower + 4) & ~3u;
    if (next == 0)
        *out = {previous->upper + 1, 4};
    else
        *out = {previous->upper, next};
}

int tg_mtproto_message_id_self_test()
{
    struct Case {
        tg_mtproto_message_id previous;
        bool has_previous;
        uint32_t now, hint;
        tg_mtproto_message_id expected;
    };
    static constexpr Case kCases[] = {
        {{0, 0}, false, 1000, 0, {1000, 4}},
        {{0, 0}, false, 1000, 13, {1000, 12}},
        {{1000, 8}, true, 1000, 16, {1000, 16}},
        {{1001, 8}, true, 1000, 16, {1001, 12}},
        {{1000, 16}, true, 1000, 16, {1000, 20}},
        {{1000, 0xfffffffc}, true, 1000, 16, {1001, 4}},
        {{999, 0xfffffffc}, true, 1000, 4, {1000, 4}},
    };
    for (const Case &c : kCases) {
        tg_mtproto_message_id out{};
        tg_mtproto_client_message_id(c.now, c.hint, c.has_previous ? &c.previous : nullptr, &out);
        if (out.upper != c.expected.upper || out.lower != c.expected.lower)
            return 2;
    }
    return 0;
}
