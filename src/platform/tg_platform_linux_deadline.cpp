// Deadlines on CLOCK_MONOTONIC, or on the clock a test put in its place.
#include "tg_deadline.h"
#include "tg_platform_linux_internal.h"

#include <cstdint>

namespace {

uint64_t (*g_clock)() = nullptr;

} // namespace

uint64_t tg_platform_monotonic_ms()
{
    if (g_clock != nullptr)
        return g_clock();
    int64_t now = tg_platform_linux_monotonic_ms();
    return now < 0 ? 0 : static_cast<uint64_t>(now);
}

void tg_deadline_set_clock(uint64_t (*clock)()) { g_clock = clock; }

uint64_t tg_deadline_after_seconds(unsigned seconds)
{
    return tg_platform_monotonic_ms() + static_cast<uint64_t>(seconds) * 1000u;
}

int tg_deadline_passed(uint64_t deadline_ms)
{
    return tg_platform_monotonic_ms() >= deadline_ms ? 1 : 0;
}
