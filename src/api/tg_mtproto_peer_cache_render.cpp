// The chat list printed from the peer cache's rows: users first, then
// groups and channels, the current one and unread counts marked.
#include "tg_mtproto_peer_cache.h"

#include "tg_mtproto_display.h"
#include "tg_text.h"

#include <cstring>

void tg_mtproto_chat_list_render(FILE *out, const tg_chat_list_entry *entries, uint32_t count,
                                 unsigned charset, const tg_chat_list_style *style)
{
    if (out == nullptr)
        return;
    if (entries == nullptr || count == 0) {
        std::fputs("No chats available.\n", out);
        return;
    }
    // A null style, or a null member of it, becomes an empty string, so plain output carries no
    // marker text; the self-test depends on this.
    const char *current_on = style != nullptr && style->current != nullptr ? style->current : "";
    const char *unread_on = style != nullptr && style->unread != nullptr ? style->unread : "";
    const char *reset = style != nullptr && style->reset != nullptr ? style->reset : "";
    int printed_section = 0;
    // Two passes over the same rows: pass 0 prints users and pass 1 everything else. Each row
    // keeps its own public_index rather than being renumbered.
    for (int groups = 0; groups < 2; ++groups) {
        int header = 0;
        for (uint32_t i = 0; i < count; ++i) {
            const tg_chat_list_entry &e = entries[i];
            if ((groups == 0) != (e.is_user != 0))
                continue;
            if (!header) {
                // The blank line goes between sections only when an earlier section was printed,
                // so a list of groups alone starts directly with its header.
                if (printed_section)
                    std::fputs("\n", out);
                std::fputs(groups == 0 ? "Single chats:\n" : "Groups and channels:\n", out);
                header = 1;
                printed_section = 1;
            }
            if (e.is_current)
                std::fputs(current_on, out);
            // Example with no style: a current row 2 titled @grace with 2 unread prints "2. @grace
            // 2 new *".
            std::fprintf(out, "%lu. ", static_cast<unsigned long>(e.public_index));
            // The title is copied into a TG_MTPROTO_PEER_TITLE_SIZE buffer first, so what is
            // printed is bounded by that size.
            char title[TG_MTPROTO_PEER_TITLE_SIZE];
            tg_text_copy(title, sizeof title, e.title);
            tg_mtproto_print_cache_text(out, title, charset);
            if (e.unread != 0) {
                std::fputs(unread_on, out);
                std::fprintf(out, " %lu new", static_cast<unsigned long>(e.unread));
                std::fputs(reset, out);
                // The reset after the unread count also ends the current-row highlight, so the
                // highlight is turned back on for the trailing " *".
                if (e.is_current)
                    std::fputs(current_on, out);
            }
            if (e.is_current) {
                std::fputs(" *", out);
                std::fputs(reset, out);
            }
            std::fputs("\n", out);
        }
    }
}
