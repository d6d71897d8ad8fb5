// Window layout, painting and hit-testing over arbitrary models and sizes.
// Input: width and height (2 bytes each, big-endian, % 4500), line height
// (1 byte, % 64 + 1), a flags byte (bit 0 login mode, bit 1 masked, bit 2
// search active, bit 3 input focus, bit 4 replying, bit 5 menu open, bit 6
// mention popup, bit 7 drag), chat count, message count, selected row, first
// row, message scroll (4 bytes), caret (2 bytes), menu x/y and drag y (2
// bytes each), then texts split at 0xFF: title, subtitle, typing, status,
// search, input, reply name, reply text, and then for each row in turn its
// text (chat rows: title, preview, time, initials; message rows: sender,
// text, time, quote), flag bytes taken from the first byte of each text.
//
// Invariants: every fill and text lies inside the window (a text's box is
// x .. x + width - 1, baseline - lh + 1 .. baseline); no control byte
// (0x00-0x1F, 0x7F-0x9F) reaches draw_text; a masked login input is never
// drawn; hit kinds are known and chat rows exist; the stored input area
// height is not negative, thumbs fit their tracks, and thumb drags map into
// 0 .. maximum; menu items and drop targets stay in range.
#include "fuzz_support.h"
#include "tg_text.h"

#include "tg_gui.h"

#include <cstring>
#include <memory>

namespace {

struct fuzz_backend {
    int32_t w, h, lh;
    const char *secret;
    size_t secret_length;
};

// Proportional widths: 1 to 8 pixels per byte.
int32_t fb_text_width(void *, const char *text, uint32_t n)
{
    int32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i)
        sum += (static_cast<unsigned char>(text[i]) & 7) + 1;
    return sum;
}

int32_t fb_width(void *c) { return static_cast<fuzz_backend *>(c)->w; }
int32_t fb_height(void *c) { return static_cast<fuzz_backend *>(c)->h; }
int32_t fb_line_height(void *c) { return static_cast<fuzz_backend *>(c)->lh; }

void check_rect(const fuzz_backend *b, const tg_gui_rect *r)
{
    KW_FUZZ_CHECK(r->w > 0 && r->h > 0);
    KW_FUZZ_CHECK(r->x >= 0 && r->y >= 0);
    KW_FUZZ_CHECK(static_cast<int64_t>(r->x) + r->w <= b->w);
    KW_FUZZ_CHECK(static_cast<int64_t>(r->y) + r->h <= b->h);
}

void fb_fill(void *c, uint32_t, const tg_gui_rect *r)
{
    check_rect(static_cast<fuzz_backend *>(c), r);
}
void fb_avatar(void *c, uint32_t colour, const tg_gui_rect *r)
{
    KW_FUZZ_CHECK(colour < TG_GUI_AVATAR_COLOURS);
    check_rect(static_cast<fuzz_backend *>(c), r);
}

void fb_text(void *c, uint32_t, int32_t x, int32_t y, const char *text, uint32_t n)
{
    const fuzz_backend *b = static_cast<fuzz_backend *>(c);
    KW_FUZZ_CHECK(n > 0);
    // Well-formed UTF-8 without a control character (C0, DEL or C1).
    const uint8_t *u = reinterpret_cast<const uint8_t *>(text);
    for (uint32_t i = 0; i < n;) {
        uint32_t cp = 0;
        const size_t len = tg_text_utf8_sequence(u + i, n - i, &cp);
        KW_FUZZ_CHECK(len > 0 && len <= n - i);
        KW_FUZZ_CHECK(cp >= 0x20 && !(cp >= 0x7F && cp <= 0x9F));
        i += static_cast<uint32_t>(len);
    }
    KW_FUZZ_CHECK(x >= 0 && static_cast<int64_t>(x) + fb_text_width(nullptr, text, n) <= b->w);
    KW_FUZZ_CHECK(static_cast<int64_t>(y) - b->lh + 1 >= 0 && y < b->h);
    if (b->secret_length > 0 && n >= b->secret_length)
        for (uint32_t i = 0; i + b->secret_length <= n; ++i)
            KW_FUZZ_CHECK(std::memcmp(text + i, b->secret, b->secret_length) != 0);
}

void fb_style(void *, uint32_t bits) { KW_FUZZ_CHECK(bits < 16); }

int fb_image(void *c, uint32_t, uint32_t low, const tg_gui_rect *r)
{
    check_rect(static_cast<fuzz_backend *>(c), r);
    return static_cast<int>(low & 1);
}

// The next text up to 0xFF (or the end), copied into a field.
void next_text(kw_fuzz_input &in, char *to, size_t capacity)
{
    size_t n = 0;
    while (in.size > 0) {
        const uint8_t b = in.byte();
        if (b == 0xFF)
            break;
        if (n + 1 < capacity)
            to[n++] = static_cast<char>(b);
    }
    to[n] = 0;
}

uint32_t u16(kw_fuzz_input &in) { return static_cast<uint32_t>(in.byte()) << 8 | in.byte(); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static tg_gui_state model;
    kw_fuzz_input in{data, size};
    tg_gui_state &m = model;
    tg_gui_clear(&m);

    fuzz_backend fb{};
    fb.w = static_cast<int32_t>(u16(in) % 4500);
    fb.h = static_cast<int32_t>(u16(in) % 4500);
    fb.lh = in.byte() % 64 + 1;
    const uint8_t flags = in.byte();
    m.login_mode = flags & 1;
    m.masked_input = (flags >> 1) & 1;
    m.search_active = (flags >> 2) & 1;
    m.input_focus = (flags >> 3) & 1;
    m.caret_visible = 1;
    m.menu_open = (flags >> 5) & 1;
    m.mention_active = (flags >> 6) & 1;
    m.drag_active = (flags >> 7) & 1;
    m.chat_count = in.byte() % (TG_GUI_MAX_CHATS + 8);
    m.message_count = in.byte() % (TG_GUI_MAX_MESSAGES + 8);
    m.selected = static_cast<int8_t>(in.byte());
    m.first_row = static_cast<int8_t>(in.byte());
    m.scroll_to_selection = m.selected & 1;
    m.message_scroll = static_cast<int32_t>(in.u32());
    m.caret = static_cast<int32_t>(u16(in)) - 100;
    m.menu_x = static_cast<int32_t>(u16(in)) - 1000;
    m.menu_y = static_cast<int32_t>(u16(in)) - 1000;
    m.menu_row = static_cast<int32_t>(m.menu_x & 127) - 8;
    m.menu_hover = static_cast<int32_t>(m.menu_y & 3) - 1;
    m.drag_y = static_cast<int32_t>(u16(in)) - 1000;
    m.drag_row = m.drag_y & 127;
    m.gap = m.drag_y & 1;
    m.new_below = m.drag_y & 15;

    next_text(in, m.title, sizeof m.title);
    next_text(in, m.subtitle, sizeof m.subtitle);
    next_text(in, m.typing, sizeof m.typing);
    next_text(in, m.status, sizeof m.status);
    next_text(in, m.search_text, sizeof m.search_text);
    next_text(in, m.input, sizeof m.input);
    next_text(in, m.reply_name, sizeof m.reply_name);
    next_text(in, m.reply_text, sizeof m.reply_text);
    if ((flags >> 4) & 1)
        m.reply_to_id = 1;
    m.mention_count = m.caret & 7;
    m.mention_selected = (m.caret >> 3) & 7;
    for (int k = 0; k < 5; ++k)
        std::memcpy(m.mention[k], m.reply_name, sizeof m.mention[k] - 1);
    for (uint32_t i = 0; i < TG_GUI_MAX_CHATS && in.size > 0; ++i) {
        tg_gui_chat_row &r = m.chats[i];
        next_text(in, r.title, sizeof r.title);
        next_text(in, r.preview, sizeof r.preview);
        next_text(in, r.time, sizeof r.time);
        next_text(in, r.initials, sizeof r.initials);
        r.colour = static_cast<uint8_t>(r.time[0]) % 8;
        r.unread = static_cast<int8_t>(r.initials[0]) * 37;
        r.attention = r.title[0] & 1;
        r.peer_id_low = static_cast<uint8_t>(r.preview[0]);
    }
    for (uint32_t i = 0; i < TG_GUI_MAX_MESSAGES && in.size > 0; ++i) {
        tg_gui_message_row &r = m.messages[i];
        next_text(in, r.sender, sizeof r.sender);
        next_text(in, r.text, sizeof r.text);
        next_text(in, r.time, sizeof r.time);
        next_text(in, r.quote, sizeof r.quote);
        const uint8_t f = static_cast<uint8_t>(r.sender[0]);
        r.outgoing = f & 1;
        r.service = (f >> 1) & 1 && (f >> 2) & 1;
        r.read_state = (f >> 3) % 4;
        r.id = (f >> 5) & 1 ? 0 : i + 1;
        r.colour = f % 8;
    }
    char secret[TG_GUI_TEXT_SIZE];
    std::memcpy(secret, m.input, sizeof secret);
    // The secret check needs a secret that no other text of the login screen
    // can show: 3 bytes or more, no "*", "." or "?" (mask, ellipsis and
    // control placeholder), not inside the status text or the fixed texts.
    const size_t secret_n = std::strlen(secret);
    if (m.login_mode && m.masked_input && secret_n >= 3 && std::strpbrk(secret, "*.?") == nullptr &&
        std::strstr(m.status, secret) == nullptr &&
        std::strstr("Kettlewire ENTER confirms   ESC quits", secret) == nullptr) {
        fb.secret = secret;
        fb.secret_length = secret_n;
    }

    const tg_gui_backend backend = {&fb,       fb_width, fb_height, fb_line_height, fb_text_width,
                                    fb_fill,   fb_avatar, fb_text,  fb_style,       fb_image,
                                    nullptr};
    tg_gui_paint(&m, &backend);
    tg_gui_paint_caret(&m, &backend);

    KW_FUZZ_CHECK(m.input_area_height >= 0);
    for (const tg_gui_scrollbar *bar : {&m.chat_bar, &m.message_bar}) {
        KW_FUZZ_CHECK(bar->height >= 0 && bar->thumb_height >= 0);
        KW_FUZZ_CHECK(bar->thumb_height <= bar->height);
        for (int32_t t : {bar->y - 1, bar->y, bar->y + bar->height / 2, bar->y + bar->height}) {
            const int32_t v = tg_gui_scrollbar_value(bar, t);
            KW_FUZZ_CHECK(v >= 0 && v <= (bar->maximum > 0 ? bar->maximum : 0));
        }
    }
    const int32_t count = m.chat_count;
    for (int32_t y = -2; y <= fb.h + 1; y += fb.h / 7 + 1)
        for (int32_t x = -2; x <= fb.w + 1; x += fb.w / 7 + 1) {
            const int hit = tg_gui_hit_test(&m, fb.w, fb.h, fb.lh, x, y);
            KW_FUZZ_CHECK(std::strcmp(tg_gui_hit_name(hit), "unknown") != 0);
            KW_FUZZ_CHECK(hit < count);
            const int item = tg_gui_context_menu_index(&m, fb.w, fb.h, fb.lh, x, y);
            KW_FUZZ_CHECK(item >= -1 && item < tg_gui_context_menu_items(&m));
            const int32_t drop = tg_gui_chat_drop_target(&m, fb.lh, y);
            KW_FUZZ_CHECK(drop >= 0 && drop <= (count > 0 ? count : 0));
        }
    uint32_t start = 0;
    const int token = tg_gui_mention_token(m.input, static_cast<uint32_t>(m.caret), &start);
    KW_FUZZ_CHECK(token >= 0 && (token == 0 || m.input[start] == '@'));
    return 0;
}
