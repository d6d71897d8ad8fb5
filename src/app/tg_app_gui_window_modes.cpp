/*
 * Builds a window model for each window mode and hands it to the window loop. The test modes share
 * one file-scope model and the live mode uses another, both kept for the whole run. The live path
 * refreshes the peer cache, opens the window session, and on failure shows either the login screen
 * or the cached chat list offline. On success it opens the selected chat and links the session to
 * the window only while the loop runs, then closes the session. Cached lists reach the model
 * through the chat driver's list hook rather than by copying entries directly.
 */
#include "tg_app_gui_window_modes.h"

#include "tg_file.h"
#include "tg_gui.h"
#include "tg_gui_driver.h"
#include "tg_gui_notify.h"
#include "tg_gui_session.h"
#include "tg_gui_window.h"
#include "tg_mtproto_peer_cache.h"
#include "tg_session_life.h"
#include "tg_text.h"

#include <cstdio>

namespace {

// The model of the test modes, held for the whole run, and the live one.
tg_gui_state g_test_model;
tg_gui_state g_live_model;
// Scratch array for parsed peer-cache entries, reused by every load.
tg_chat_list_entry g_entries[TG_GUI_MAX_CHATS];

// Status line of the live window when the session opened and a chat list is shown.
constexpr const char *kLive = "Live - F1-F10 chats, Q quits";
constexpr const char *kPhone = "Enter your phone number (+...)";

// The chat list of the peer cache into the model through the chat driver:
// 1 when the cache could be read, else 0.
int load_cached_list(tg_gui_state *model, const char *peer_cache_file)
{
    // Static, so the driver and hooks keep valid addresses after the call returns; each call binds
    // them again to the given model.
    static tg_gui_chat_driver driver;
    static tg_chat_driver_hooks hooks;
    tg_gui_chat_driver_bind(&driver, model, &hooks);
    uint32_t count = 0;
    if (tg_mtproto_chat_list_parse(peer_cache_file, nullptr, g_entries, TG_GUI_MAX_CHATS,
                                   &count) != TG_MTPROTO_PEER_CACHE_OK)
        return 0;
    // An unset hook or an empty list leaves the model unchanged, yet 1 is still returned because
    // the cache itself was read.
    if (hooks.on_chat_list_changed != nullptr && count > 0)
        hooks.on_chat_list_changed(&driver, g_entries, count);
    return 1;
}

void first_chat_title(tg_gui_state *model)
{
    // Falls back to the fixed program title when the model has no chats.
    tg_text_copy(model->title, sizeof model->title,
                 model->chat_count > 0 ? model->chats[0].title : "Kettlewire");
}

} // namespace

int tg_app_run_gui_test(const tg_config &)
{
    if (!tg_gui_window_available(stdout))
        return 2;
    tg_gui_demo_state(&g_test_model);
    // No session link: the sample model is painted with no network work.
    tg_gui_window_set_link(nullptr);
    return tg_gui_run_window(&g_test_model);
}

int tg_app_run_gui_chats(const tg_config &config)
{
    if (!tg_gui_window_available(stdout))
        return 2;
    // The test model is shared, so it is cleared before the list is loaded.
    tg_gui_clear(&g_test_model);
    // The refresh result is ignored; whatever cache file exists afterwards is what gets shown.
    if (config.mode_gui_chats_live)
        (void)tg_mtproto_gui_refresh_peer_cache(config.api_file, config.auth_file,
                                                config.gui_peer_cache_file, stdout);
    const int read = load_cached_list(&g_test_model, config.gui_peer_cache_file);
    if (g_test_model.chat_count > 0) {
        first_chat_title(&g_test_model);
        tg_text_copy(g_test_model.status, sizeof g_test_model.status,
                     "Read-only - F1-F10 chats, Q quits");
    } else {
        tg_text_copy(g_test_model.title, sizeof g_test_model.title, "Kettlewire");
        // The status tells a cache that was read but held no chats apart from one that could not
        // be read.
        tg_text_copy(g_test_model.status, sizeof g_test_model.status,
                     read ? "Nessuna chat in cache" : "Cache chat non trovata");
    }
    tg_gui_window_set_link(nullptr);
    return tg_gui_run_window(&g_test_model);
}

int tg_app_run_gui_live(const tg_config &config)
{
    if (!tg_gui_window_available(stdout))
        return 2;
    if (config.mode_gui_live_debug)
        tg_gui_log_enable();
    tg_gui_state *model = &g_live_model;
    tg_gui_clear(model);
    // Notifications need both the absence of --no-notify and the window setting.
    tg_gui_notify_set_enabled(!config.no_notify && tg_gui_window_settings_notify());
    tg_gui_log("live: start");
    tg_gui_log("live: refresh peers start");
    (void)tg_mtproto_gui_refresh_peer_cache(config.api_file, config.auth_file,
                                            config.gui_peer_cache_file, stdout);
    tg_gui_log("live: refresh peers done");
    tg_gui_log("live: session open start");
    if (tg_gui_session_open(config.api_file, config.auth_file, config.gui_peer_cache_file, model,
                            stdout) != 0) {
        tg_gui_log("live: session open FAIL");
        // No authorization file, or one marked ended, leads to the login screen; any other open
        // failure shows the cached list offline.
        if (!tg_file_exists(config.auth_file) ||
            tg_session_life_login_ended_marked(config.auth_file)) {
            tg_gui_log("live: no auth -> login flow");
            tg_gui_session_login_begin(config.api_file, config.auth_file,
                                       config.gui_peer_cache_file);
            tg_text_copy(model->status, sizeof model->status, kPhone);
            model->login_mode = 1;
            tg_text_copy(model->title, sizeof model->title, "Kettlewire");
        } else {
            (void)load_cached_list(model, config.gui_peer_cache_file);
            // login_mode is checked after the load rather than assumed clear, and a set flag shows
            // the phone prompt instead of a chat.
            if (model->login_mode) {
                tg_text_copy(model->title, sizeof model->title, "Kettlewire");
                tg_text_copy(model->status, sizeof model->status, kPhone);
            } else {
                first_chat_title(model);
                tg_text_copy(model->status, sizeof model->status, "Offline (cache) - Q quits");
            }
        }
    } else {
        tg_gui_log("live: session open OK");
        // The session can open while the model is still in login mode; then the phone prompt
        // replaces the chat title.
        if (model->login_mode) {
            tg_text_copy(model->title, sizeof model->title, "Kettlewire");
            tg_text_copy(model->status, sizeof model->status, kPhone);
        } else {
            first_chat_title(model);
            tg_text_copy(model->status, sizeof model->status, kLive);
        }
        // Keeps a selection that is in range, else row 0; e.g. selected 3 with 2 chats falls back
        // to 0, and a negative value also gives 0.
        const int32_t row = model->selected >= 0 && model->selected < model->chat_count
                                ? model->selected
                                : 0;
        if (model->chat_count > 0) {
            model->selected = row;
            tg_text_copy(model->title, sizeof model->title, model->chats[row].title);
            tg_gui_log("live: open first chat start");
            (void)tg_gui_session_open_chat(model->chats[row].public_index, stdout);
            // If the title is empty after opening the chat, it is filled again from the row so the
            // window does not show a blank title.
            if (model->title[0] == '\0')
                tg_text_copy(model->title, sizeof model->title, model->chats[row].title);
            tg_gui_log("live: open first chat done");
        }
    }
    tg_gui_log("live: run_window start");
    // The session link is set only for the window loop and cleared before the session closes.
    tg_gui_window_set_link(tg_gui_window_session_link());
    const int status = tg_gui_run_window(model);
    tg_gui_window_set_link(nullptr);
    tg_gui_log("live: run_window returned");
    tg_gui_session_close();
    tg_gui_log("live: session_close done");
    return status;
}

int tg_app_run_gui_session_tick_self(const tg_config &config)
{
    tg_gui_clear(&g_test_model);
    const int opened = tg_gui_session_open(config.api_file, config.auth_file,
                                           config.gui_peer_cache_file, &g_test_model, stdout);
    if (opened != 0) {
        std::puts("gui session tick self-test: open failed (needs a live telegram-api.txt + "
                  "telegram-auth.bin)");
        return opened;
    }
    std::printf("gui session tick self-test: open ok, %d chats; ticking...\n",
                static_cast<int>(g_test_model.chat_count));
    // Tick results are ignored; only a failed open changes the status.
    for (int i = 0; i < 35; ++i)
        (void)tg_gui_session_tick(stdout);
    tg_gui_session_close();
    std::puts("gui session tick self-test: done");
    return 0;
}
