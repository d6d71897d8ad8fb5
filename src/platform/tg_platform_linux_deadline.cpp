// Deadlines on CLOCK_MONOTONIC and the deadline-bounded TCP receive.
#include "tg_deadline.h"
#include "tg_platform_linux_internal.h"

#include "tg_platform.h"

#include <cstdint>

uint64_t tg_platform_monotonic_ms()
{
    int64_t now = tg_platform_linux_monotonic_ms();
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

uint64_t tg_deadline_after_seconds(unsigned seconds)
{
    return tg_platform_monotonic_ms() + static_cast<uint64_t>(seconds) * 1000u;
}

int tg_deadline_passed(uint64_t deadline_ms)
{
    return tg_platform_monotonic_ms() >= deadline_ms ? 1 : 0;
}

tg_net_status tg_net_recv_until(tg_net_connection *c, void *buffer, size_t capacity,
                                size_t *received, uint64_t deadline_ms, char *error_text,
                                size_t error_size)
{
    if (received != nullptr)
        *received = 0;
    tg_platform_linux_set_text(error_text, error_size, "");
    if (c == nullptr || buffer == nullptr || capacity == 0 || received == nullptr)
        return TG_NET_INVALID_ARGUMENT;
    if (c->open == 0)
        return TG_NET_CLOSED;
    if (tg_platform_monotonic_ms() >= deadline_ms) {
        tg_platform_linux_set_text(error_text, error_size, "exchange deadline passed");
        return TG_NET_TIMEOUT;
    }
    const int64_t until = deadline_ms > static_cast<uint64_t>(INT64_MAX)
                              ? INT64_MAX
                              : static_cast<int64_t>(deadline_ms);
    tg_net_status st = tg_platform_tcp_recv_until(c, buffer, capacity, received, until,
                                                  error_text, error_size);
    if (st == TG_NET_TIMEOUT && tg_platform_monotonic_ms() >= deadline_ms)
        tg_platform_linux_set_text(error_text, error_size, "exchange deadline passed");
    return st;
}
