// The chat driver's built-in checks over a private model.
#include "tg_gui_driver.h"

#include <cstring>
#include <initializer_list>

namespace {

// A private model at namespace scope; tg_gui_clear empties it before each group of checks that
// needs a fresh list.
tg_gui_state g_model;

// Only id, text and direction vary: peer label "Bob", own label "Me", all else zero (no date,
// private chat, no photo).
tg_chat_message_view view(uint32_t id, const char *text, uint32_t outgoing)
{
    tg_chat_message_view v{};
    v.id = id;
    v.text = text;
    v.outgoing = outgoing;
    v.peer_label = "Bob";
    v.own_label = "Me";
    return v;
}

// The first failing check's name, or null.
const char *run_checks()
{
    // The checks run in sequence and share state, so each one relies on the rows the earlier ones
    // left; the first mismatch returns its name.
    tg_gui_state *m = &g_model;
    tg_gui_clear(m);
    tg_gui_chat_driver d{};
    tg_chat_driver_hooks hooks{};
    tg_gui_chat_driver_bind(&d, m, &hooks);
    if (hooks.driver != &d || d.insert_position != -1 || hooks.on_message == nullptr)
        return "bind";

    // incoming private message with a date: peer label, time, state 0
    tg_chat_message_view v = view(10, "hi", 0);
    v.has_date = 1;
    // 13 * 3600 + 5 * 60 = 47100 seconds, read as UTC, formats as "13:05".
    v.date = 3600 * 13 + 60 * 5;
    tg_gui_driver_on_message(&d, &v);
    if (m->message_count != 1 || std::strcmp(m->messages[0].sender, "Bob") != 0 ||
        std::strcmp(m->messages[0].time, "13:05") != 0 || m->messages[0].read_state != 0)
        return "incoming private";
    v = view(11, "no date", 0);
    tg_gui_driver_on_message(&d, &v);
    if (m->messages[1].time[0] != '\0')
        return "no date";
    // group message without resolved sender: empty name
    v = view(12, "g", 0);
    v.group = 1;
    tg_gui_driver_on_message(&d, &v);
    if (m->messages[2].sender[0] != '\0')
        return "group unresolved sender";
    // outgoing: own label, state 1; at or below the maximum 2
    v = view(13, "mine", 1);
    tg_gui_driver_on_message(&d, &v);
    if (std::strcmp(m->messages[3].sender, "Me") != 0 || m->messages[3].read_state != 1)
        return "outgoing sent";
    if (!tg_gui_driver_has_unseen_own(&d))
        return "unseen own";
    // Raising the maximum to 13 covers row 13, the only own row, so the call returns 1 and no own
    // row is left unseen.
    if (tg_gui_driver_set_read_outbox_max(&d, 13) != 1 || m->messages[3].read_state != 2 ||
        tg_gui_driver_has_unseen_own(&d))
        return "read outbox";
    v = view(9, "older mine", 1);
    // Inserted at the top as history; id 9 is at or below the maximum 13, so it arrives already
    // read.
    d.insert_position = 0;
    tg_gui_driver_on_message(&d, &v);
    d.insert_position = -1;
    if (m->messages[0].id != 9 || m->messages[0].read_state != 2)
        return "outgoing read on arrival";
    // duplicate id ignored
    v = view(10, "hi again", 0);
    tg_gui_driver_on_message(&d, &v);
    // The rows are now 9, 10, 11, 12 and 13, so a second id 10 leaves the count at five.
    if (m->message_count != 5)
        return "dedupe";
    // echo reconciliation
    tg_gui_driver_append_own(&d, "echo", "Me", nullptr, 0);
    // The server copy of the echo, with the same text, gives the echo id 20 instead of adding a
    // row.
    v = view(20, "echo", 1);
    tg_gui_driver_on_message(&d, &v);
    if (m->message_count != 6 || m->messages[5].id != 20)
        return "echo takes id";
    // No id-0 echo with this text remains, so the own message becomes a new seventh row.
    v = view(21, "from another device", 1);
    tg_gui_driver_on_message(&d, &v);
    if (m->message_count != 7)
        return "other device appended";
    // receipts
    if (tg_gui_driver_set_read_outbox_max(&d, 100) != 1)
        return "receipt 100";
    // Raising to 100 marks rows 20 and 21 read; a second call with 100 changes nothing and returns
    // 0.
    if (tg_gui_driver_set_read_outbox_max(&d, 100) != 0 || m->read_outbox_max != 100)
        return "receipt same";
    tg_gui_driver_reset_read_outbox(&d);
    if (m->read_outbox_max != 0)
        return "receipt reset";
    // edit and delete by id
    if (tg_gui_driver_update_text(&d, 12, "edited") != 1 ||
        std::strcmp(m->messages[3].text, "edited") != 0)
        return "edit";
    // The rows are 9, 10, 11, 12, 13, 20, 21, so id 12 sat at index 3 for the edit and removing it
    // moves 13 there.
    if (tg_gui_driver_remove_by_id(&d, 12) != 1 || m->message_count != 6 ||
        m->messages[3].id != 13)
        return "delete";

    // ring of 100
    tg_gui_clear(m);
    // 101 live appends into a 100-row list drop id 1 and leave ids 2 to 101.
    for (uint32_t i = 1; i <= 101; ++i) {
        v = view(i, "x", 0);
        tg_gui_driver_on_message(&d, &v);
    }
    if (m->message_count != 100 || m->messages[99].id != 101 || m->messages[0].id != 2)
        return "ring";
    // insert into a full list
    d.insert_position = 0;
    // With allow_drop_newest clear the full list refuses the insert; with it set, row 101 is lost,
    // id 1 takes index 0 and gap is set.
    v = view(1, "old", 0);
    tg_gui_driver_on_message(&d, &v);
    if (m->message_count != 100 || m->messages[0].id != 2)
        return "full insert refused";
    d.allow_drop_newest = 1;
    tg_gui_driver_on_message(&d, &v);
    d.allow_drop_newest = 0;
    d.insert_position = -1;
    if (m->message_count != 100 || m->messages[0].id != 1 || m->gap != 1 ||
        m->messages[99].id != 100)
        return "full insert drops newest";
    // prepend two in order
    tg_gui_clear(m);
    // After the live row 50, two inserts at the top advance the position to 2, leaving 40, 41, 50.
    v = view(50, "live", 0);
    tg_gui_driver_on_message(&d, &v);
    d.insert_position = 0;
    v = view(40, "a", 0);
    tg_gui_driver_on_message(&d, &v);
    v = view(41, "b", 0);
    tg_gui_driver_on_message(&d, &v);
    if (d.insert_position != 2 || m->messages[0].id != 40 || m->messages[1].id != 41)
        return "prepend order";
    d.insert_position = -1;

    // Latin-1 conversion
    char out[32];
    // "\xc3\xa9" decodes to 0xE9 and is written as that single byte.
    tg_gui_latin1_copy(out, sizeof out, "caf\xc3\xa9");
    if (std::strcmp(out, "caf\xe9") != 0)
        return "latin1 accent";
    // Only the two ends are checked, because the middle depends on the display mapping.
    tg_gui_latin1_copy(out, sizeof out, "a\xe2\x80\x94" "b");
    if (std::strlen(out) < 3 || out[0] != 'a' || out[std::strlen(out) - 1] != 'b')
        return "latin1 mapping";
    tg_gui_latin1_copy(out, sizeof out, "x\xe2\x98\xba" "y");
    if (std::strlen(out) <= 2)
        return "latin1 symbol kept";
    // Includes the empty name and bytes that are not valid UTF-8; every colour must lie in 0 to 5.
    for (const char *name : {"", "a", "Bob", "Zoe Q", "\xff\xfe"})
        if (tg_gui_driver_color_for(name) > 5)
            return "colour range";

    // chat list
    tg_chat_list_entry e[4]{};
    const char *titles[4] = {"Alice Smith", "bob", "@carol", "Dev Team Chat"};
    for (uint32_t i = 0; i < 4; ++i) {
        std::strcpy(e[i].title, titles[i]);
        e[i].public_index = i + 1;
        e[i].id_low = 100 + i;
    }
    // The username entry already starts with "@", and the fourth entry is current, so it becomes
    // the selected row.
    e[2].title_is_username = 1;
    e[3].is_current = 1;
    tg_gui_driver_on_chat_list_changed(&d, e, 4);
    if (m->chat_count != 4 || m->selected != 3)
        return "chat list";
    // "bob" gives "B" because ASCII letters are upper-cased.
    if (std::strcmp(m->chats[0].initials, "AS") != 0 || std::strcmp(m->chats[1].initials, "B") != 0)
        return "initials";
    if (std::strcmp(m->chats[2].title, "@carol") != 0 ||
        std::strcmp(m->chats[2].initials, "C") != 0)
        return "username row";
    // notifications
    tg_chat_notice n{};
    // Peer ids are id_low 100 plus the index; 103 is the selected chat, so this notice changes
    // nothing.
    n.peer_id_low = 103;
    tg_gui_driver_on_notification(&d, &n);
    if (m->chats[3].unread != 0 || m->chats[3].attention != 0)
        return "notice selected";
    n.peer_id_low = 101;
    tg_gui_driver_on_notification(&d, &n);
    if (m->chats[1].unread != 1 || m->chats[1].attention != 1)
        return "notice other";
    // A peer with no row changes no row.
    n.peer_id_low = 999;
    tg_gui_driver_on_notification(&d, &n);
    for (int32_t i = 0; i < m->chat_count; ++i)
        if (i != 1 && (m->chats[i].unread != 0 || m->chats[i].attention != 0))
            return "notice unknown peer";
    // While search results are shown, even a matching notice is dropped.
    m->search_results_shown = 1;
    n.peer_id_low = 100;
    tg_gui_driver_on_notification(&d, &n);
    if (m->chats[0].unread != 0)
        return "notice during search";
    return nullptr;
}

} // namespace

int tg_gui_driver_self_test(FILE *out)
{
    // Prints only when out is non-null; returns 0 on success and 2 on the first failure.
    const char *failed = run_checks();
    if (out != nullptr) {
        if (failed == nullptr)
            std::fprintf(out, "gui driver self-test: ok (messages + chat list + receipts)\n");
        else
            std::fprintf(out, "gui driver self-test: failed: %s\n", failed);
    }
    return failed == nullptr ? 0 : 2;
}
