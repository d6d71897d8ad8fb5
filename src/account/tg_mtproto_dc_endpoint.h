// Where the program connects when it reaches a data centre by its id: the
// production address, unless the command line named another endpoint for that
// DC (self-hosted and test servers).
#pragma once

constexpr int TG_MTPROTO_DC_ENDPOINT_MAX = 5; // DC ids 1 to 5

// Replaces the endpoint of DC `dc` (1..5) for the rest of the run. The texts
// are kept by pointer and must outlive every lookup. 0, or -1 for a DC id
// outside 1..5 or an empty host or port.
[[nodiscard]] int tg_mtproto_dc_endpoint_set(int dc, const char *host, const char *port);
// Forgets every replaced endpoint.
void tg_mtproto_dc_endpoint_reset();
// The host and port of DC `dc`: the replaced endpoint, else the production
// address. 0, or -1 (outputs untouched) for an unknown DC.
[[nodiscard]] int tg_mtproto_dc_endpoint(int dc, const char **host, const char **port);

// 1 when the command line named the endpoint of DC `dc`, else 0.
[[nodiscard]] int tg_mtproto_dc_endpoint_configured(int dc);

// 1 when host and port are the production address of DC `dc`, else 0.
[[nodiscard]] int tg_mtproto_dc_endpoint_is_production(int dc, const char *host,
                                                       const char *port);

// A port text: 1 to 5 decimal digits, 1..65535. 0 or -1.
[[nodiscard]] int tg_mtproto_parse_port(const char *text);
