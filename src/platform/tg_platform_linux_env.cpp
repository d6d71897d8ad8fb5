// Linux platform layer: settings read from the environment.
#include "tg_platform.h"

#include <cstdlib>

unsigned tg_platform_net_time_divisor()
{
    const char *text = std::getenv("KW_NET_TIME_DIVISOR");
    if (text == nullptr || text[0] == '\0')
        return 1;
    unsigned v = 0;
    for (const char *p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9' || p - text >= 4)
            return 1;
        v = v * 10 + static_cast<unsigned>(*p - '0');
    }
    return v >= 1 && v <= 1000 ? v : 1;
}
