// The demo model shown by the window without an account, and the window
// model's self-test run by the program.
#include "tg_gui.h"

#include "tg_text.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

// ---- demo and self-test -----------------------------------------------------------------

namespace {

// Fills one message row; the text fields are copied with tg_text_copy, and the colour, direction,
// id and read state are stored as given.
void set_message(tg_gui_message_row *r, const char *sender, const char *text, const char *time,
                 uint32_t colour, uint32_t outgoing, uint32_t id, uint32_t read_state)
{
    tg_text_copy(r->sender, sizeof r->sender, sender);
    tg_text_copy(r->text, sizeof r->text, text);
    tg_text_copy(r->time, sizeof r->time, time);
    r->colour = colour;
    r->outgoing = outgoing;
    r->id = id;
    r->read_state = read_state;
}

} // namespace

// Builds the demo on a cleared model, so every field not set here keeps its cleared value. A null
// model is ignored.
void tg_gui_demo_state(tg_gui_state *model)
{
    if (model == nullptr)
        return;
    tg_gui_state &m = *model;
    tg_gui_clear(&m);
    struct chat {
        const char *title, *preview, *time, *initials;
        int32_t unread;
    };
    static constexpr chat kChats[] = {
        {"Alice Martin", "Perfect, see you there!", "09:41", "AM", 0},
        {"Kettlewire Builders", "Bruno: the big-endian run is green", "09:12", "KB", 3},
        {"Carla Rossi", "Photo", "Mon", "CR", 0},
        {"Dev Notes", "Read marks are drawn as two checks", "08:05", "DN", 12},
        {"Emil", "ok", "Sun", "E", 1},
    };
    // The bound of 5 matches the five kChats entries. Chat i gets list index i, public_index i+1
    // (1..5) and peer_id_low 1001+i, so chat 0 has 1001.
    for (uint32_t i = 0; i < 5; ++i) {
        tg_gui_set_chat(&m.chats[i], kChats[i].title, kChats[i].preview, kChats[i].time,
                        kChats[i].initials, i, kChats[i].unread);
        m.chats[i].public_index = i + 1;
        m.chats[i].peer_id_low = 1001 + i;
    }
    m.chat_count = 5;
    m.selected = 0;
    tg_text_copy(m.title, sizeof m.title, "Alice Martin");
    tg_text_copy(m.subtitle, sizeof m.subtitle, "last seen recently");
    // Row 0 is a service row carrying only the text "Today".
    m.messages[0].service = 1;
    tg_text_copy(m.messages[0].text, sizeof m.messages[0].text, "Today");
    set_message(&m.messages[1], "Alice Martin", "Hi! Are we still on for tomorrow?", "09:38", 0,
                0, 101, 0);
    set_message(&m.messages[2], "Me", "Yes - 10:00 at the station. *Bring* the tickets", "09:40",
                2, 1, 102, 2);
    set_message(&m.messages[3], "Alice Martin", "Perfect, see you there!", "09:41", 0, 0, 103, 0);
    // Alice's two messages carry sender id 1001, the same as chat 0's peer_id_low.
    m.messages[1].sender_id_low = m.messages[3].sender_id_low = 1001;
    m.message_count = 4;
    // 102 is the id of the only outgoing message, so that message counts as read. The self-test
    // expects exactly one read mark from this.
    m.read_outbox_max = 102;
    tg_text_copy(m.status, sizeof m.status, "Demo - F1-F10 chats, Q quits");
}

// Checks the demo and login screens against a recording backend. On the first failed check it
// writes one line to `out` and returns 2; it returns 0 when all checks pass. The model and log
// buffer are static, keeping them off the stack.
int tg_gui_self_test(FILE *out)
{
    static tg_gui_state model;
    static char log[65536];
    constexpr int32_t kW = 320, kH = 480;
    tg_gui_recording rec;
    tg_gui_backend backend;

    tg_gui_demo_state(&model);
    if (model.chat_count != 5 || model.message_count != 4 || model.title[0] == 0) {
        std::fputs("gui self-test: demo state empty\n", out);
        return 2;
    }
    // The first paint records with no text log. It must stay inside 320x480 and draw at least one
    // fill and one text.
    tg_gui_recording_init(&rec, kW, kH, nullptr, 0);
    tg_gui_recording_backend(&rec, &backend);
    tg_gui_paint(&model, &backend);
    if (!tg_gui_recording_within(&rec) || rec.fills == 0 || rec.texts == 0) {
        std::fprintf(out,
                     "gui self-test: failed (%d fills, %d avatars, %d texts, bounds x[%d..%d] "
                     "y[%d..%d] in %dx%d)\n",
                     rec.fills, rec.avatars, rec.texts, rec.min_x, rec.max_x, rec.min_y,
                     rec.max_y, kW, kH);
        return 2;
    }
    if (rec.read_marks != 1) {
        std::fprintf(out, "gui self-test: expected 1 read mark, drew %d\n", rec.read_marks);
        return 2;
    }
    // The demo paint's counts are kept here because `rec` is reused below and the final summary
    // reports them.
    const tg_gui_recording demo = rec;

    // A typing line is added to the same demo model; the paint must still stay in bounds.
    tg_text_copy(model.typing, sizeof model.typing, "Alice Martin is typing...");
    tg_gui_recording_init(&rec, kW, kH, nullptr, 0);
    tg_gui_paint(&model, &backend);
    if (!tg_gui_recording_within(&rec)) {
        std::fputs("gui self-test: typing line out of bounds\n", out);
        return 2;
    }

    // This paint logs the drawn texts. An unread count of 1500 must appear only as "999", the
    // searched form being a space, the quoted number and a newline.
    model.chats[4].unread = 1500;
    tg_gui_recording_init(&rec, kW, kH, log, sizeof log);
    tg_gui_paint(&model, &backend);
    if (std::strstr(log, " \"999\"\n") == nullptr || std::strstr(log, "\"1500\"") != nullptr) {
        std::fputs("gui self-test: an unread count of 1500 must show 999\n", out);
        return 2;
    }

    // Login screen on a cleared model with masked input. Setting rec.forbidden makes the recording
    // flag any drawing of the password text.
    static constexpr const char *kPassword = "hunter2-secret";
    tg_gui_clear(&model);
    model.login_mode = 1;
    model.masked_input = 1;
    model.caret_visible = 1;
    tg_text_copy(model.status, sizeof model.status, "2FA password (Enter if you have none)");
    tg_text_copy(model.input, sizeof model.input, kPassword);
    tg_gui_recording_init(&rec, kW, kH, nullptr, 0);
    rec.forbidden = kPassword;
    tg_gui_paint(&model, &backend);
    if (!tg_gui_recording_within(&rec) || rec.texts == 0) {
        std::fputs("gui self-test: login screen out of bounds\n", out);
        return 2;
    }
    if (rec.forbidden_drawn) {
        std::fputs("gui self-test: 2FA password must be masked, not drawn\n", out);
        return 2;
    }

    // Each case gives the text, the expected token length and, when the length is non-zero, its
    // start. For example, "ciao @lu" must give 3 at 5, while "me@mail" and "@ma poi" must give 0.
    struct token_case {
        const char *text;
        int length;
        uint32_t start;
    };
    static constexpr token_case kTokens[] = {
        {"@ma", 3, 0}, {"ciao @lu", 3, 5}, {"me@mail", 0, 0}, {"@ma poi", 0, 0}, {"ciao", 0, 0},
    };
    for (const token_case &c : kTokens) {
        uint32_t start = 0;
        const int length =
            tg_gui_mention_token(c.text, static_cast<uint32_t>(std::strlen(c.text)), &start);
        // `start` is compared only when a token was found, since a zero length carries no
        // position.
        if (length != c.length || (length > 0 && start != c.start)) {
            std::fprintf(out, "gui self-test: mention token of \"%s\" is %d at %lu\n", c.text,
                         length, static_cast<unsigned long>(start));
            return 2;
        }
    }
    // Sidebar width: 270 must give 90, 4000 must leave at least 160 for the rest, and 1 must give
    // 1.
    if (tg_gui_sidebar_w(270) != 90 || tg_gui_sidebar_w(4000) > 4000 - 160 ||
        tg_gui_sidebar_w(1) != 1) {
        std::fputs("gui self-test: sidebar width out of its bounds\n", out);
        return 2;
    }
    // The chat and message counts are the literals 5 and 4, already checked at the start. The
    // drawing counts come from the saved demo recording.
    std::fprintf(out,
                 "gui self-test: ok (%d chats, %d msgs, %d fills, %d avatars, %d texts, within "
                 "%dx%d)\n",
                 5, 4, demo.fills, demo.avatars, demo.texts, kW, kH);
    return 0;
}
