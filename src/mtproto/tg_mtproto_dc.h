// The production data centres and the data-centre ids of the command line.
#pragma once

#include <cstdint>

struct tg_mtproto_dc_option {
    int32_t id;
    const char *name;
    const char *host;
};

// IPv4 address and port of a production data centre, parallel to the options.
struct tg_mtproto_dc_address {
    int32_t id;
    const char *ipv4;
    const char *port;
};

constexpr unsigned TG_MTPROTO_DC_COUNT = 5;
extern const tg_mtproto_dc_option tg_mtproto_dc_options[TG_MTPROTO_DC_COUNT];
extern const tg_mtproto_dc_address tg_mtproto_dc_addresses[TG_MTPROTO_DC_COUNT];

// The entry for ids 1 to 5, else null.
const tg_mtproto_dc_option *tg_mtproto_dc_by_id(int id);
const tg_mtproto_dc_address *tg_mtproto_dc_address_by_id(int id);

// A decimal number (-100000..100000, sign as strtol takes it) or "test:" and
// 1..9999, which gives 10000 + that number. 0 when parsed, 1 when invalid
// (*id_out untouched). A negative number is stored in two's complement.
[[nodiscard]] int tg_mtproto_parse_dc_id(const char *text, uint32_t *id_out);

// Consistency of the two tables; always 0.
int tg_mtproto_dc_self_test();
