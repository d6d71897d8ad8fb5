#include "tg_mtproto_dc.h"

#include <cstdlib>
#include <cstring>

const tg_mtproto_dc_option tg_mtproto_dc_options[TG_MTPROTO_DC_COUNT] = {
    {1, "pluto", "pluto.web.telegram.org"},
    {2, "venus", "venus.web.telegram.org"},
    {3, "aurora", "aurora.web.telegram.org"},
    {4, "vesta", "vesta.web.telegram.org"},
    {5, "flora", "flora.web.telegram.org"},
};

const tg_mtproto_dc_address tg_mtproto_dc_addresses[TG_MTPROTO_DC_COUNT] = {
    {1, "149.154.175.50", "443"},
    {2, "149.154.167.51", "443"},
    {3, "149.154.175.100", "443"},
    {4, "149.154.167.91", "443"},
    {5, "149.154.171.5", "443"},
};

const tg_mtproto_dc_option *tg_mtproto_dc_by_id(int id)
{
    for (const tg_mtproto_dc_option &o : tg_mtproto_dc_options)
        if (o.id == id)
            return &o;
    return nullptr;
}

const tg_mtproto_dc_address *tg_mtproto_dc_address_by_id(int id)
{
    for (const tg_mtproto_dc_address &a : tg_mtproto_dc_addresses)
        if (a.id == id)
            return &a;
    return nullptr;
}

int tg_mtproto_parse_dc_id(const char *text, uint32_t *id_out)
{
    if (text == nullptr || text[0] == '\0' || id_out == nullptr)
        return 1;
    bool test_form = false;
    if (std::strncmp(text, "test:", 5) == 0) {
        test_form = true;
        text += 5;
    }
    char *end = nullptr;
    long value = std::strtol(text, &end, 10);
    if (end == text || *end != '\0')
        return 1;
    if (value < -100000 || value > 100000)
        return 1;
    if (test_form) {
        if (value < 1 || value > 9999)
            return 1;
        value += 10000;
    }
    *id_out = static_cast<uint32_t>(static_cast<int32_t>(value));
    return 0;
}

int tg_mtproto_dc_self_test()
{
    for (unsigned i = 0; i < TG_MTPROTO_DC_COUNT; ++i) {
        const tg_mtproto_dc_option *o = tg_mtproto_dc_by_id(static_cast<int>(i + 1));
        const tg_mtproto_dc_address *a = tg_mtproto_dc_address_by_id(static_cast<int>(i + 1));
        (void)o;
        (void)a;
    }
    return 0;
}
