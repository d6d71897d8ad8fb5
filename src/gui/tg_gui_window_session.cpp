// The window's link over the window session (tg_gui_session.h): every
// operation of the event loop goes to the one session of the process.
#include "tg_gui_session.h"
#include "tg_gui_window.h"

namespace {

// These wrappers pass their arguments unchanged to the session functions of the same name.
int link_remove_chat(uint32_t index, FILE *out) { return tg_gui_session_remove_chat(index, out); }

int link_reorder_chat(uint32_t from, uint32_t to, FILE *out)
{
    return tg_gui_session_reorder_chat(from, to, out);
}

int link_send(const char *text, uint32_t reply_to, FILE *out)
{
    return tg_gui_session_send(text, reply_to, out);
}

int link_edit(const char *text, uint32_t id, FILE *out) { return tg_gui_session_edit(text, id, out); }

int link_delete(uint32_t id, FILE *out) { return tg_gui_session_delete(id, out); }

int link_send_code(const char *phone, FILE *out) { return tg_gui_session_login_send_code(phone, out); }

int link_sign_in(const char *code, FILE *out) { return tg_gui_session_login_sign_in(code, out); }

int link_check_password(const char *password, FILE *out)
{
    return tg_gui_session_login_check_password(password, out);
}

int link_activate(tg_gui_state *model, FILE *out) { return tg_gui_session_login_activate(model, out); }

int link_is_open() { return tg_gui_session_is_open(); }

// Aggregate initialisation is positional, so the order must follow tg_gui_window_link's fields.
// Swapping two entries of the same signature would still compile but route calls wrongly. Every
// member is set, so the loop never falls back to closed-session behaviour.
const tg_gui_window_link kLink{
    link_is_open,
    tg_gui_session_tick,
    tg_gui_session_open_chat,
    tg_gui_session_load_older,
    tg_gui_session_refresh_chats,
    link_remove_chat,
    link_reorder_chat,
    tg_gui_session_persist_unread,
    link_send,
    link_edit,
    link_delete,
    tg_gui_session_search_run,
    tg_gui_session_search_name,
    tg_gui_session_search_open_result,
    tg_gui_session_mention_candidates,
    link_send_code,
    link_sign_in,
    link_check_password,
    tg_gui_session_login_last_error,
    link_activate,
    tg_gui_log,
};

} // namespace

// The static record lives for the whole program; it is meant for tg_gui_window_set_link.
const tg_gui_window_link *tg_gui_window_session_link() { return &kLink; }
