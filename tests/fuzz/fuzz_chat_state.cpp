// The chat state file loader: the file's text is walked line by line and each
// line parsed into its four fields. Lines lie inside the text and hold no
// line break; parsed fields fit their fields; a line built again from parsed
// fields parses again with the same chat id.
#include "fuzz_support.h"

#include "tg_client_state.h"

#include <cstring>

namespace {

struct walk {
    const uint8_t *data;
    size_t size;
    unsigned long last;
};

int visit(unsigned long number, const char *line, size_t length, void *context)
{
    walk *w = static_cast<walk *>(context);
    KW_FUZZ_CHECK(number == w->last + 1);
    w->last = number;
    KW_FUZZ_CHECK(length > 0 && kw_fuzz_inside(line, length, w->data, w->size));
    KW_FUZZ_CHECK(std::memchr(line, '\n', length) == nullptr);
    KW_FUZZ_CHECK(std::memchr(line, '\r', length) == nullptr);
    char id[TG_CLIENT_STATE_CHAT_ID_CAPACITY], label[TG_CLIENT_STATE_LABEL_CAPACITY];
    char date[TG_CLIENT_STATE_DATE_CAPACITY], text[TG_CLIENT_STATE_TEXT_CAPACITY];
    if (tg_client_state_parse_line(line, length, id, sizeof id, label, sizeof label, date,
                                   sizeof date, text, sizeof text) != 0) {
        KW_FUZZ_CHECK(id[0] == '\0' && label[0] == '\0' && date[0] == '\0' && text[0] == '\0');
        return 0;
    }
    KW_FUZZ_CHECK(id[0] != '\0' && std::strchr(id, '|') == nullptr);
    char built[TG_CLIENT_STATE_LINE_CAPACITY];
    if (tg_client_state_build_line(id, label, date, text, built, sizeof built) != 0)
        return 0; // an id holding a NUL byte is cut short; nothing more to check
    size_t n = std::strlen(built);
    KW_FUZZ_CHECK(n >= 1 && n <= 1023 && built[n - 1] == '\n');
    char id2[TG_CLIENT_STATE_CHAT_ID_CAPACITY], label2[TG_CLIENT_STATE_LABEL_CAPACITY];
    char date2[TG_CLIENT_STATE_DATE_CAPACITY], text2[TG_CLIENT_STATE_TEXT_CAPACITY];
    KW_FUZZ_CHECK(tg_client_state_parse_line(built, n - 1, id2, sizeof id2, label2, sizeof label2,
                                             date2, sizeof date2, text2, sizeof text2) == 0);
    KW_FUZZ_CHECK(std::strcmp(id, id2) == 0);
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > TG_CLIENT_STATE_FILE_CAPACITY)
        return 0;
    walk w{data, size, 0};
    unsigned long count = 0;
    int rc = tg_client_state_for_each_line_in_text(reinterpret_cast<const char *>(data), size,
                                                   visit, &w, &count);
    KW_FUZZ_CHECK(rc == 0 && count == w.last);
    return 0;
}
