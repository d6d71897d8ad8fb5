// JSON scanner: member and element lookups and the string copy-out. Input
// layout: one byte choosing the key, one the element index, one the copy-out
// capacity, then the JSON text (not terminated). Found spans lie inside the
// text; copy-outs stay NUL-terminated within their capacity and, for a text
// of valid UTF-8, are valid UTF-8 whatever escapes it holds.
#include "fuzz_support.h"

#include "tg_json.h"
#include "tg_text.h"

#include <cstring>

namespace {

bool valid_utf8(const char *text, size_t length)
{
    size_t p = 0;
    while (p < length) {
        size_t n = tg_text_utf8_sequence(reinterpret_cast<const uint8_t *>(text + p), length - p,
                                         nullptr);
        if (n == 0)
            return false;
        p += n;
    }
    return true;
}

void check_value(tg_json_status st, const tg_json_value &v, const uint8_t *text, size_t length)
{
    KW_FUZZ_CHECK(std::strcmp(tg_json_status_name(st), "unknown") != 0);
    if (st != TG_JSON_OK) {
        KW_FUZZ_CHECK(v.start == nullptr && v.length == 0);
        return;
    }
    KW_FUZZ_CHECK(v.type <= TG_JSON_ARRAY);
    KW_FUZZ_CHECK(kw_fuzz_inside(v.start, v.length, text, length));
}

void check_copy(const char *raw, size_t raw_length, size_t capacity, bool input_valid)
{
    char out[300];
    std::memset(out, 0x5a, sizeof out);
    size_t n = 12345;
    tg_json_status st = tg_json_string_decode(raw, raw_length, out, capacity, &n);
    KW_FUZZ_CHECK(n < capacity);
    KW_FUZZ_CHECK(out[n] == '\0');
    for (size_t i = capacity; i < sizeof out; ++i)
        KW_FUZZ_CHECK(out[i] == 0x5a);
    if (st == TG_JSON_OK || st == TG_JSON_BUFFER_TOO_SMALL || st == TG_JSON_INVALID_JSON) {
        if (input_valid)
            KW_FUZZ_CHECK(valid_utf8(out, n));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    kw_fuzz_input in{data, size};
    static const char *const keys[] = {"ok", "result", "description", "update_id", "message",
                                       "text", "chat", "id", "a", ""};
    const char *key = keys[in.byte() % (sizeof keys / sizeof keys[0])];
    size_t index = in.byte() % 8;
    size_t capacity = 1 + in.byte() % 256;
    const char *text = reinterpret_cast<const char *>(in.data);
    size_t length = in.size;
    bool text_valid = valid_utf8(text, length);

    tg_json_value v{};
    check_value(tg_json_object_get(text, length, key, &v), v, in.data, length);
    check_value(tg_json_array_get(text, length, index, &v), v, in.data, length);
    if (tg_json_array_get(text, length, index, &v) == TG_JSON_OK && v.type == TG_JSON_STRING)
        check_copy(v.start, v.length, capacity, text_valid);
    if (tg_json_object_get(text, length, key, &v) == TG_JSON_OK) {
        if (v.type == TG_JSON_STRING)
            check_copy(v.start, v.length, capacity, text_valid);
        if (v.type == TG_JSON_OBJECT || v.type == TG_JSON_ARRAY) {
            tg_json_value inner{};
            check_value(tg_json_object_get(v.start, v.length, "id", &inner), inner, in.data,
                        length);
            check_value(tg_json_array_get(v.start, v.length, 0, &inner), inner, in.data, length);
        }
    }
    // The text as the raw content of one string.
    check_copy(text, length, capacity, text_valid);
    char number[32];
    size_t n = 0;
    if (tg_json_object_get_number_copy(text, length, key, number, sizeof number, &n) ==
        TG_JSON_OK)
        KW_FUZZ_CHECK(n < sizeof number && number[n] == '\0');
    return 0;
}
