// Paint time of a full window: the sample model (chat list, messages, input
// row, status) painted at 820 x 560 into the recording backend, against the
// same painter over an empty model in the same process (the fixed cost of
// background, bars and boxes). Prints both and their ratio.
#include "tg_gui.h"

#include <chrono>
#include <cstdio>

namespace {

tg_gui_state g_full;
tg_gui_state g_empty;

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
    return 0;
}
