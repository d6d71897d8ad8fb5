// getUpdates answers: the HTTP answer is parsed into a call result and every
// update is summarised and rendered. Summary fields stay terminated, the
// text span lies inside the answer, and the rendered lines keep within their
// limits and hold no control character.
#include "fuzz_support.h"

#include "tg_client_state.h"
#include "tg_telegram.h"

#include <cstring>

namespace {

void check_line(const char *line, size_t capacity)
{
    size_t n = kw_fuzz_field_length(line, capacity);
    KW_FUZZ_CHECK(n < capacity);
    for (size_t i = 0; i < n; ++i) {
        unsigned char c = static_cast<unsigned char>(line[i]);
        KW_FUZZ_CHECK(c >= 0x20 && c != 0x7f);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 65536)
        return 0;
    const char *text = reinterpret_cast<const char *>(data);
    tg_bot_call_result result{};
    if (tg_bot_parse_get_updates_http_response(text, size, &result) != TG_BOT_OK)
        return 0;
    const tg_telegram_response &r = result.http.response;
    if (r.has_description != 0)
        KW_FUZZ_CHECK(kw_fuzz_inside(r.description, r.description_len, data, size));
    if (r.has_result != 0)
        KW_FUZZ_CHECK(kw_fuzz_inside(r.result.start, r.result.length, data, size));
    for (size_t i = 0; i < 16; ++i) {
        tg_bot_update_summary s{};
        tg_bot_status st = tg_bot_get_updates_at(&result, i, &s);
        KW_FUZZ_CHECK(std::strcmp(tg_bot_status_name(st), "unknown") != 0);
        if (st != TG_BOT_OK || s.present == 0)
            break;
        KW_FUZZ_CHECK(kw_fuzz_field_length(s.update_id, sizeof s.update_id) < sizeof s.update_id);
        KW_FUZZ_CHECK(kw_fuzz_field_length(s.chat_id, sizeof s.chat_id) < sizeof s.chat_id);
        KW_FUZZ_CHECK(kw_fuzz_field_length(s.date, sizeof s.date) < sizeof s.date);
        KW_FUZZ_CHECK(kw_fuzz_field_length(s.sender, sizeof s.sender) < sizeof s.sender);
        KW_FUZZ_CHECK(s.kind <= TG_BOT_KIND_UNSUPPORTED);
        if (s.has_text != 0)
            KW_FUZZ_CHECK(kw_fuzz_inside(s.text, s.text_len, data, size));
        char inbox[TG_INBOX_LINE_CAPACITY];
        if (tg_build_inbox_line(&s, inbox, sizeof inbox) == 0)
            check_line(inbox, sizeof inbox);
        char display[TG_CHAT_DISPLAY_LINE_CAPACITY];
        if (tg_build_chat_display_line(&s, display, sizeof display) == 0)
            check_line(display, sizeof display);
        char state[TG_CLIENT_STATE_LINE_CAPACITY];
        char date[TG_CLIENT_STATE_DATE_CAPACITY], content[TG_INBOX_CONTENT_CAPACITY];
        if (tg_format_inbox_date(&s, date, sizeof date) == 0 &&
            tg_inbox_content_text(&s, content, sizeof content) == 0 && s.chat_id[0] != '\0' &&
            tg_client_state_build_line(s.chat_id, "x", date, content, state, sizeof state) == 0)
            KW_FUZZ_CHECK(std::strlen(state) <= 1023 && std::strchr(state, '\n') ==
                                                           state + std::strlen(state) - 1);
        char next[40];
        if (tg_bot_update_next_offset(&s, next, sizeof next) == TG_BOT_OK)
            KW_FUZZ_CHECK(std::strlen(next) >= std::strlen(s.update_id));
    }
    return 0;
}
