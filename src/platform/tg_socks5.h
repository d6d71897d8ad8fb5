// Connections through a SOCKS5 proxy (RFC 1928 CONNECT, RFC 1929 user name
// and password). The destination goes to the proxy as given: an IPv4 or IPv6
// literal as an address, anything else as a domain name, so no name is looked
// up here. The whole handshake ends within the connect time-out (30 seconds when
// none is set) and at Ctrl-C.
#pragma once

#include "tg_net.h"
#include "tg_proxy.h"

#include <cstddef>
#include <cstdint>

// Connects to the proxy and asks it for `host`:`port`. On "ok" the record
// carries the tunnelled stream. Failures leave it closed:
//   "invalid-argument"  null record, empty host or port, a host over 255 bytes,
//                       or a proxy record that is not SOCKS5;
//   "proxy-failed"      the proxy could not be reached, refused the methods,
//                       the user name and password or the CONNECT (with the
//                       RFC's reply code in words), answered out of protocol,
//                       closed, or did not answer in time;
//   "interrupted"       Ctrl-C.
// The error text is one sentence naming the proxy by its host and port.
[[nodiscard]] tg_net_status tg_net_connect_socks5(tg_net_connection *c, const tg_proxy *proxy,
                                                  const char *host, const char *port,
                                                  char *error_text, size_t error_size);

// The RFC 1928 reply codes 1..8 in words ("general SOCKS server failure",
// "connection not allowed by ruleset", "network unreachable", "host
// unreachable", "connection refused", "TTL expired", "command not supported",
// "address type not supported"); "unassigned reply code" otherwise.
const char *tg_socks5_reply_text(unsigned code);

// The CONNECT request for host:port: 05 01 00, the address (type 1 with four
// bytes for an IPv4 literal, type 4 with sixteen for an IPv6 literal, type 3
// with a length byte for a name), the port big-endian. 0 with *length_out
// set, or -1 for an empty host, a host over 255 bytes, a port outside
// 1..65535 or a buffer too small (262 bytes always suffice).
[[nodiscard]] int tg_socks5_build_connect(const char *host, const char *port, uint8_t *out,
                                          size_t capacity, size_t *length_out);
