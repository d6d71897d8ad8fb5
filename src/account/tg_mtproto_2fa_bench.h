// Two-factor feasibility benchmark: times the expensive steps of the SRP proof
// (PBKDF2 with 100000 iterations, 2048-bit modular exponentiations) on fixed
// synthetic inputs, in whole seconds of the wall clock.
#pragma once

#include <cstdio>

// Prints its progress and result lines on `out`; 0, or 2 without a stream.
int tg_mtproto_2fa_bench(FILE *out);
