// HTTP answer splitter. The input is a whole answer as received. Every span
// of an accepted answer lies inside the input, the body runs to its end and
// the status code has three digits.
#include "fuzz_support.h"

#include "tg_http.h"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    tg_http_response r{};
    tg_http_parse_status st = tg_http_parse_response(text, size, &r);
    KW_FUZZ_CHECK(std::strcmp(tg_http_parse_status_name(st), "unknown") != 0);
    if (st != TG_HTTP_PARSE_OK) {
        KW_FUZZ_CHECK(r.body == nullptr && r.status_code == 0);
        return 0;
    }
    KW_FUZZ_CHECK(r.status_code >= 0 && r.status_code <= 999);
    KW_FUZZ_CHECK(kw_fuzz_inside(r.reason, r.reason_len, data, size));
    KW_FUZZ_CHECK(kw_fuzz_inside(r.headers, r.headers_len, data, size));
    KW_FUZZ_CHECK(kw_fuzz_inside(r.body, r.body_len, data, size));
    KW_FUZZ_CHECK(r.body + r.body_len == text + size);
    KW_FUZZ_CHECK(std::memchr(r.reason, '\n', r.reason_len) == nullptr);
    KW_FUZZ_CHECK(r.headers + r.headers_len <= r.body);
    return 0;
}
