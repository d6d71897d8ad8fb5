/*
 * Checks the JSON scanner that finds values by key or by index without copying them, and the
 * decoder that turns a raw string span into UTF-8. A lookup fills a tg_json_value whose start and
 * length point back into the caller's text, so span rebuilds exactly the bytes the scanner
 * accepted. The tables pair input text with the expected status, type and span, and on any failing
 * status the value must have a null start and the null type. The decoding tests check that output
 * is always terminated, is never written past capacity, and is cut only between whole characters.
 */
#include "tg_json.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <string>

namespace {

// Copies the bytes the value points at; the value holds only a pointer into the text, so the copy
// must be made while that text is still alive.
std::string span(const tg_json_value &v) { return std::string(v.start, v.length); }

// Names are looked up by numeric index, and any index past the last known one, up to the largest
// unsigned value, must map to unknown.
TEST(JsonNames, StatusesAndTypes)
{
    const char *statuses[] = {"ok", "invalid-argument", "invalid-json", "not-found",
                              "type-mismatch", "buffer-too-small"};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_STREQ(tg_json_status_name(i), statuses[i]);
    EXPECT_STREQ(tg_json_status_name(6), "unknown");
    EXPECT_STREQ(tg_json_status_name(UINT_MAX), "unknown");
    const char *types[] = {"null", "bool", "number", "string", "object", "array"};
    for (unsigned i = 0; i < 6; ++i)
        EXPECT_STREQ(tg_json_value_type_name(i), types[i]);
    EXPECT_STREQ(tg_json_value_type_name(6), "unknown");
}

TEST(JsonObject, LookupTable)
{
    // Each row gives the whole object text, the key to find, and the expected result; span is
    // compared only when the status is ok.
    struct row {
        const char *text, *key;
        tg_json_status status;
        tg_json_value_type type;
        const char *span;
    };
    // Keys are matched on the raw bytes between the quotes, so an escaped key is not a match and
    // the later plain a wins. A literal such as null is returned as soon as it is found, but a
    // member that must be skipped has to be followed by a comma or brace, so nullx before the key
    // makes the object invalid. Numbers follow JSON grammar: a leading zero, a bare dot or a lone
    // minus is rejected. A trailing comma only yields not-found. A top-level array, raw control
    // bytes, bad escapes and truncated or empty text are all invalid.
    const row rows[] = {
        {"{\"ok\":true,\"result\":[]}", "ok", TG_JSON_OK, TG_JSON_BOOL, "true"},
        {"{\"ok\":true,\"result\":[]}", "result", TG_JSON_OK, TG_JSON_ARRAY, "[]"},
        {"{\"ok\":true,\"result\":[]}", "description", TG_JSON_NOT_FOUND, TG_JSON_NULL, ""},
        {" \t\r\n{ \"a\" : \"x\\\"y\" }", "a", TG_JSON_OK, TG_JSON_STRING, "x\\\"y"},
        {"{\"\\u0061\":1,\"a\":2}", "a", TG_JSON_OK, TG_JSON_NUMBER, "2"}, // escaped key differs
        {"{\"a\":1,}", "b", TG_JSON_NOT_FOUND, TG_JSON_NULL, ""},           // trailing comma
        {"{}", "a", TG_JSON_NOT_FOUND, TG_JSON_NULL, ""},
        {"{\"o\":{\"a\":1},\"a\":{\"b\":\"}\"}}", "a", TG_JSON_OK, TG_JSON_OBJECT,
         "{\"b\":\"}\"}"}, // nested members are skipped, brackets in strings ignored
        {"{\"a\":nullx}", "a", TG_JSON_OK, TG_JSON_NULL, "null"},
        {"{\"b\":nullx,\"a\":1}", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":-0}", "a", TG_JSON_OK, TG_JSON_NUMBER, "-0"},
        {"{\"a\":0.5}", "a", TG_JSON_OK, TG_JSON_NUMBER, "0.5"},
        {"{\"a\":1e10}", "a", TG_JSON_OK, TG_JSON_NUMBER, "1e10"},
        {"{\"a\":12E-3}", "a", TG_JSON_OK, TG_JSON_NUMBER, "12E-3"},
        {"{\"b\":01,\"a\":1}", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":1.}", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":-}", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"[1]", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":\"\x01\"}", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":\"\\x\"}", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":\"\\u12g4\"}", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":[1,2", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"{\"a\":1", "b", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
        {"", "a", TG_JSON_INVALID_JSON, TG_JSON_NULL, ""},
    };
    for (const row &r : rows) {
        tg_json_value v{};
        v.length = 99;
        // The text is passed with an explicit length and no reliance on a terminator; streaming it
        // into the message names the failing row.
        EXPECT_EQ(tg_json_object_get(r.text, std::strlen(r.text), r.key, &v), r.status) << r.text;
        EXPECT_EQ(v.type, r.type) << r.text;
        // On success the span must match exactly; on failure start must be null, so a caller
        // cannot read a half-found value.
        if (r.status == TG_JSON_OK)
            EXPECT_EQ(span(v), r.span) << r.text;
        else
            EXPECT_EQ(v.start, nullptr) << r.text;
    }
}

TEST(JsonObject, NumberAtEndOfTextAndNoTerminator)
{
    // The scanned text is not terminated: a number may end with the text.
    const char text[] = {'1', '2', 'x'};
    tg_json_value v{};
    size_t next = 0;
    // With length 2 the number ends where the text ends and the x is never read; next is the
    // offset just past the value, here 2.
    ASSERT_EQ(tg_json_scan_value(text, 2, 0, &v, &next), TG_JSON_OK);
    EXPECT_EQ(span(v), "12");
    EXPECT_EQ(next, 2u);
    // A literal cut short by the end of the text is invalid, not a partial match.
    EXPECT_EQ(tg_json_scan_value("tru", 3, 0, &v, &next), TG_JSON_INVALID_JSON);
    // A lone opening quote with no closing quote is rejected.
    EXPECT_EQ(tg_json_scan_string("\"", 1, 0, &v.start, &v.length, &next), TG_JSON_INVALID_JSON);
}

TEST(JsonArray, Elements)
{
    // Whitespace around the array and around elements is skipped; strings come back without their
    // quotes and nested containers come back whole.
    const std::string text = " [1, \"two\" ,{\"x\":[3]}, [4]]";
    const char *spans[] = {"1", "two", "{\"x\":[3]}", "[4]"};
    for (size_t i = 0; i < 4; ++i) {
        tg_json_value v{};
        ASSERT_EQ(tg_json_array_get(text.data(), text.size(), i, &v), TG_JSON_OK) << i;
        EXPECT_EQ(span(v), spans[i]);
    }
    tg_json_value v{};
    // An index equal to the element count, here 4, is not found rather than invalid.
    EXPECT_EQ(tg_json_array_get(text.data(), text.size(), 4, &v), TG_JSON_NOT_FOUND);
    EXPECT_EQ(tg_json_array_first("[]", 2, &v), TG_JSON_NOT_FOUND);
    EXPECT_EQ(tg_json_array_first(" [ ] ", 5, &v), TG_JSON_NOT_FOUND);
    // Two elements with no comma between them make the array invalid once the scan has to pass the
    // first one to reach index 1.
    EXPECT_EQ(tg_json_array_get("[1 2]", 5, 1, &v), TG_JSON_INVALID_JSON);
    EXPECT_EQ(tg_json_array_get("{}", 2, 0, &v), TG_JSON_INVALID_JSON);
    // A null text is an argument error, unlike empty text, which the object table reports as
    // invalid JSON.
    EXPECT_EQ(tg_json_array_get(nullptr, 0, 0, &v), TG_JSON_INVALID_ARGUMENT);
}

TEST(JsonDecode, EscapesAndSurrogates)
{
    struct row {
        std::string raw;
        tg_json_status status;
        std::string out;
    };
    // Each raw input is the text between the quotes. The ok rows cover the short escapes, code
    // points that need two and three UTF-8 bytes, and surrogate pairs joined into four bytes,
    // including the highest pair. On failure, out keeps what was decoded before the bad sequence:
    // a lone low surrogate after a leaves a, and a high surrogate without a following low one
    // leaves nothing. A raw newline is rejected, and so is a backslash at the end of the input.
    const row rows[] = {
        {"plain", TG_JSON_OK, "plain"},
        {"", TG_JSON_OK, ""},
        {"\\\"\\\\\\/\\b\\f\\n\\r\\t", TG_JSON_OK, "\"\\/\b\f\n\r\t"},
        {"\\u0041\\u00e9\\u20AC", TG_JSON_OK, "A\xc3\xa9\xe2\x82\xac"},
        {"\\ud83d\\ude80", TG_JSON_OK, "\xf0\x9f\x9a\x80"}, // rocket
        {"\\uDBFF\\uDFFF", TG_JSON_OK, "\xf4\x8f\xbf\xbf"},
        {"a\\udc00", TG_JSON_INVALID_JSON, "a"},              // lone low surrogate
        {"\\ud83d", TG_JSON_INVALID_JSON, ""},                // high without partner
        {"\\ud83dx\\ude80", TG_JSON_INVALID_JSON, ""},
        {"\\ud83d\\u0041", TG_JSON_INVALID_JSON, ""},         // partner not low
        {"\\q", TG_JSON_INVALID_JSON, ""},
        {"ab\\", TG_JSON_INVALID_JSON, "ab"},
        {"\\u12", TG_JSON_INVALID_JSON, ""},
        {std::string("a\nb"), TG_JSON_INVALID_JSON, "a"},
    };
    for (const row &r : rows) {
        char out[32];
        // n starts at a nonzero value, which proves the decoder sets it on every path. out must be
        // terminated at n even after a failure, so strlen(out) equals n.
        size_t n = 77;
        EXPECT_EQ(tg_json_string_decode(r.raw.data(), r.raw.size(), out, sizeof out, &n),
                  r.status)
            << r.raw;
        EXPECT_EQ(std::string(out, n), r.out) << r.raw;
        EXPECT_EQ(std::strlen(out), n);
    }
}

TEST(JsonDecode, CapacityStopsBetweenCharacters)
{
    // "a" + e-acute (2 bytes) + rocket (4 bytes): 7 bytes decoded.
    const std::string escaped = "a\\u00e9\\ud83d\\ude80";
    // The same seven bytes given without escapes; both inputs must stop at the same places.
    const std::string raw = "a\xc3\xa9\xf0\x9f\x9a\x80";
    // Capacity c leaves c-1 bytes for characters and one for the terminator, and a character is
    // never split. With 7, six bytes are free: a and e-acute take 3, and the rocket would need 7,
    // so 3 are kept. With 4, 3 fit. With 3, e-acute would end at byte 3, so only a is kept. With
    // 1, only the terminator fits.
    const struct {
        size_t capacity;
        tg_json_status status;
        size_t kept;
    } rows[] = {{8, TG_JSON_OK, 7}, {7, TG_JSON_BUFFER_TOO_SMALL, 3},
                {4, TG_JSON_BUFFER_TOO_SMALL, 3}, {3, TG_JSON_BUFFER_TOO_SMALL, 1},
                {1, TG_JSON_BUFFER_TOO_SMALL, 0}};
    for (const std::string &in : {escaped, raw}) {
        for (const auto &r : rows) {
            char out[16];
            // Filling with z shows that the byte at index capacity is never touched.
            std::memset(out, 'z', sizeof out);
            size_t n = 0;
            EXPECT_EQ(tg_json_string_decode(in.data(), in.size(), out, r.capacity, &n), r.status)
                << in << " " << r.capacity;
            EXPECT_EQ(n, r.kept);
            EXPECT_EQ(out[n], '\0');
            EXPECT_EQ(std::string(out, n), raw.substr(0, r.kept));
            EXPECT_EQ(out[r.capacity], 'z'); // nothing past the capacity
        }
    }
    size_t n = 0;
    char out[4] = "xy";
    // Zero capacity and a null length pointer are argument errors; after the second call out is
    // still left empty and terminated, as out[0] shows.
    EXPECT_EQ(tg_json_string_decode("a", 1, out, 0, &n), TG_JSON_INVALID_ARGUMENT);
    EXPECT_EQ(tg_json_string_decode("a", 1, out, sizeof out, nullptr), TG_JSON_INVALID_ARGUMENT);
    EXPECT_EQ(out[0], '\0');
    // A null input is refused, while the empty raw string in the table decodes to ok.
    EXPECT_EQ(tg_json_string_decode(nullptr, 0, out, sizeof out, &n), TG_JSON_INVALID_ARGUMENT);
}

TEST(JsonTyped, GettersCheckTypesAndRoom)
{
    const std::string text = "{\"b\":false,\"n\":12345,\"s\":\"h\\u00e9\",\"x\":null}";
    int flag = 7;
    // false is stored as 0 through the int pointer.
    EXPECT_EQ(tg_json_object_get_bool(text.data(), text.size(), "b", &flag), TG_JSON_OK);
    EXPECT_EQ(flag, 0);
    EXPECT_EQ(tg_json_object_get_bool(text.data(), text.size(), "n", &flag),
              TG_JSON_TYPE_MISMATCH);
    char out[8];
    size_t n = 0;
    // The number copy needs its digits plus a terminator: 12345 fits in 6 bytes, while 5 bytes
    // fails and leaves an empty string.
    EXPECT_EQ(tg_json_object_get_number_copy(text.data(), text.size(), "n", out, 6, &n),
              TG_JSON_OK);
    EXPECT_STREQ(out, "12345");
    EXPECT_EQ(tg_json_object_get_number_copy(text.data(), text.size(), "n", out, 5, &n),
              TG_JSON_BUFFER_TOO_SMALL);
    EXPECT_STREQ(out, "");
    // A string member is a type mismatch for the number getter, and later a null is a type
    // mismatch for the string getter.
    EXPECT_EQ(tg_json_object_get_number_copy(text.data(), text.size(), "s", out, 8, &n),
              TG_JSON_TYPE_MISMATCH);
    // The string copy decodes escapes, so n counts decoded bytes: h plus two bytes for e-acute
    // makes 3.
    EXPECT_EQ(tg_json_object_get_string_copy(text.data(), text.size(), "s", out, 8, &n),
              TG_JSON_OK);
    EXPECT_STREQ(out, "h\xc3\xa9");
    EXPECT_EQ(n, 3u);
    EXPECT_EQ(tg_json_object_get_string_copy(text.data(), text.size(), "x", out, 8, &n),
              TG_JSON_TYPE_MISMATCH);
    EXPECT_EQ(tg_json_object_get_string_copy(text.data(), text.size(), "zz", out, 8, &n),
              TG_JSON_NOT_FOUND);
    tg_json_value v{};
    // A null key is refused before any scanning.
    EXPECT_EQ(tg_json_object_get(text.data(), text.size(), nullptr, &v), TG_JSON_INVALID_ARGUMENT);
}

} // namespace
