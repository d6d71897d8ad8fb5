// Paint time of a full window: the sample model (chat list, messages, input
// row, status) painted at 820 x 560 into the recording backend, against the
// same painter over an empty model in the same process (the fixed cost of
// background, bars and boxes). Prints both and their ratio.
//
// Then a chat of 50 messages with 10 photos (stripped-size pictures in the
// picture cache, scaled into their bubbles by bilinear filtering as the
// window does, into an RGB frame), scrolled through in steps of 120 pixels,
// against the same 50 messages without photos: the cost of the pictures.
#include "tg_gui.h"
#include "tg_picture_cache.h"

#include <chrono>
#include <cstdio>
#include <cstring>

namespace {

tg_gui_state g_full;
tg_gui_state g_empty;
tg_gui_state g_chat;

double paint_us(tg_gui_state *model, int rounds)
{
    tg_gui_recording rec;
    tg_gui_backend backend;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        tg_gui_recording_init(&rec, 820, 560, nullptr, 0);
        tg_gui_recording_backend(&rec, &backend);
        tg_gui_paint(model, &backend);
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / rounds;
}

// The window's picture drawing without the X server: the cached bitmap
// scaled (bilinear) into a 820 x 560 RGB frame at the visible part.
uint8_t g_frame[820 * 560 * 3];
uint64_t g_picture_pixels = 0;

int frame_picture(void *, uint32_t high, uint32_t low, const tg_gui_rect *r,
                  const tg_gui_rect *visible)
{
    uint32_t sw = 0, sh = 0;
    const uint8_t *rgb =
        tg_picture_cache_find(tg_picture_cache_window(), high, low, &sw, &sh, nullptr);
    if (rgb == nullptr)
        return 0;
    for (int32_t y = visible->y; y < visible->y + visible->h; ++y) {
        const int64_t fy = ((2 * (y - r->y) + 1) * int64_t{sh} * 256) / (2 * r->h) - 128;
        const uint32_t y0 = fy < 0 ? 0 : static_cast<uint32_t>(fy >> 8) % sh;
        const uint32_t y1 = y0 + 1 < sh ? y0 + 1 : y0;
        const uint32_t wy = fy < 0 ? 0 : static_cast<uint32_t>(fy & 255);
        for (int32_t x = visible->x; x < visible->x + visible->w; ++x) {
            const int64_t fx = ((2 * (x - r->x) + 1) * int64_t{sw} * 256) / (2 * r->w) - 128;
            const uint32_t x0 = fx < 0 ? 0 : static_cast<uint32_t>(fx >> 8) % sw;
            const uint32_t x1 = x0 + 1 < sw ? x0 + 1 : x0;
            const uint32_t wx = fx < 0 ? 0 : static_cast<uint32_t>(fx & 255);
            for (int k = 0; k < 3; ++k) {
                const uint32_t top = rgb[(y0 * sw + x0) * 3 + k] * (256 - wx) +
                                     rgb[(y0 * sw + x1) * 3 + k] * wx;
                const uint32_t bottom = rgb[(y1 * sw + x0) * 3 + k] * (256 - wx) +
                                        rgb[(y1 * sw + x1) * 3 + k] * wx;
                g_frame[(static_cast<size_t>(y) * 820 + static_cast<size_t>(x)) * 3 + k] =
                    static_cast<uint8_t>((top * (256 - wy) + bottom * wy) >> 16);
            }
        }
    }
    g_picture_pixels += static_cast<uint64_t>(visible->w) * visible->h;
    return 1;
}

void fill_chat(tg_gui_state *m, bool photos)
{
    tg_gui_clear(m);
    static uint8_t thumb[40 * 30 * 3];
    for (size_t i = 0; i < sizeof thumb; ++i)
        thumb[i] = static_cast<uint8_t>(i * 7);
    for (int i = 0; i < 50; ++i) {
        tg_gui_message_row &r = m->messages[i];
        std::snprintf(r.sender, sizeof r.sender, "%s", i % 2 ? "Me" : "Борис 世界");
        std::snprintf(r.text, sizeof r.text,
                      "Message %d: Привет, γειά σου, 世界 — a line long enough to wrap once "
                      "or twice in the bubble",
                      i);
        std::snprintf(r.time, sizeof r.time, "12:%02d", i);
        r.outgoing = static_cast<uint32_t>(i % 2);
        r.id = static_cast<uint32_t>(100 + i);
        if (photos && i % 5 == 2) {
            r.photo_id_low = static_cast<uint32_t>(1000 + i);
            r.photo_width = 1280;
            r.photo_height = 960;
            (void)tg_picture_cache_put(tg_picture_cache_window(), 0, r.photo_id_low, thumb, 40, 30,
                                       0);
        }
    }
    m->message_count = 50;
}

// One frame per scroll step from the newest to the oldest message.
double scroll_us(tg_gui_state *m, int rounds, int *frames)
{
    tg_gui_recording rec;
    tg_gui_backend backend;
    *frames = 0;
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < rounds; ++i) {
        for (int32_t scroll = 0; scroll < 16000; scroll += 120) {
            tg_gui_recording_init(&rec, 820, 560, nullptr, 0);
            tg_gui_recording_backend(&rec, &backend);
            backend.picture = frame_picture;
            m->message_scroll = scroll;
            tg_gui_paint(m, &backend);
            ++*frames;
            if (m->message_scroll < scroll) // the top was reached
                break;
        }
    }
    const auto end = std::chrono::steady_clock::now();
    return std::chrono::duration<double, std::micro>(end - start).count() / *frames;
}

} // namespace

int main()
{
    tg_gui_demo_state(&g_full);
    tg_gui_clear(&g_empty);
    constexpr int kRounds = 20000;
    (void)paint_us(&g_full, 1000); // warm-up
    (void)paint_us(&g_empty, 1000);
    const double full = paint_us(&g_full, kRounds);
    const double empty = paint_us(&g_empty, kRounds);
    std::printf("gui paint 820x560: sample model %.2f us, empty model %.2f us, ratio %.2f\n", full,
                empty, empty > 0 ? full / empty : 0.0);

    int frames_with = 0, frames_without = 0;
    fill_chat(&g_chat, false);
    (void)scroll_us(&g_chat, 2, &frames_without);
    const double without = scroll_us(&g_chat, 20, &frames_without);
    fill_chat(&g_chat, true);
    (void)scroll_us(&g_chat, 2, &frames_with);
    g_picture_pixels = 0;
    const double with = scroll_us(&g_chat, 20, &frames_with);
    std::printf("gui chat of 50 messages 820x560, scrolled through: with 10 photos %.2f us a "
                "frame (%d frames, %.0f picture pixels a frame), without photos %.2f us a frame "
                "(%d frames), ratio %.2f\n",
                with, frames_with, static_cast<double>(g_picture_pixels) / frames_with, without,
                frames_without, without > 0 ? with / without : 0.0);
    return 0;
}
