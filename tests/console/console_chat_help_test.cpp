// The chat's help, printed from its command table: every command and key
// listed, the descriptions in their column.
#include "tg_console_chat.h"
#include "tg_console_ui.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Captures the help as plain text: colour is switched off so no escape sequences enter the output,
// the help is printed into a temporary file, and that file is read back whole into a string.
std::string help_text()
{
    // The current mode is saved and put back right after printing, so the colour setting is the
    // same after this call as before it.
    const unsigned saved = tg_console_ui_color_mode();
    tg_console_ui_set_color_mode(TG_CONSOLE_UI_COLOR_OFF);
    // If the temporary file cannot be made, EXPECT_NE records the failure and an empty string
    // comes back, which then also fails the comparison with the expected help.
    FILE *f = std::tmpfile();
    EXPECT_NE(f, nullptr);
    if (f == nullptr)
        return "";
    tg_mtproto_chat_print_help(f);
    tg_console_ui_set_color_mode(saved);
    // Printing left the file position at the end; rewinding puts it back at the start so fread
    // sees what was printed.
    std::rewind(f);
    std::string out;
    char buffer[512];
    size_t n = 0;
    // Each chunk of up to 512 bytes is appended with the count fread actually returned, and a
    // return of 0 at the end of the file ends the loop.
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
        out.append(buffer, n);
    std::fclose(f);
    return out;
}

TEST(ChatHelp, ListsTheCommandTable)
{
    // The text is compared byte for byte, so the leading and trailing blank lines, the two-space
    // indent and the padding that lines the descriptions up in one column are all checked; the
    // /send and /save entries show that a name longer than the column pushes its description
    // further right.
    const std::string expected = "\n"
                                 "Commands:\n"
                                 "  text          send a message\n"
                                 "  Enter         read new messages now\n"
                                 "  number        switch to chat number\n"
                                 "  F1..F10       switch to chat 1..10 (shift: 11..20)\n"
                                 "  Tab           back to the previous chat\n"
                                 "  Shift+Up/Down page through older messages (and back to live)\n"
                                 "  /swap         back to the previous chat\n"
                                 "  /peers        show cached chats\n"
                                 "  /search text  find cached chats by name or username\n"
                                 "  /add name     search Telegram and add a chat\n"
                                 "  /remove n     remove cached chat n\n"
                                 "  /history      show recent messages without new-message "
                                 "filtering\n"
                                 "  /send PATH [caption]  send a file (.jpg, .jpeg, .png as a "
                                 "photo)\n"
                                 "  /save N [PATH]        save the file of [File ... #N] "
                                 "(default: Downloads)\n"
                                 "  /watch sec    set auto-read interval\n"
                                 "  /watch off    disable auto-read\n"
                                 "  /resize       redraw the layout after a window resize\n"
                                 "  /diff         toggle background catch-up (or /diff on|off)\n"
                                 "  /color        toggle colours (or /color on|off)\n"
                                 "  /bell         toggle the notification flash/bell\n"
                                 "  /help         show this help\n"
                                 "  /quit         exit\n"
                                 "\n";
    EXPECT_EQ(help_text(), expected);
}

} // namespace
