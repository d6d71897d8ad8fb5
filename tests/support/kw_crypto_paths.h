// The crypto implementation choices this processor can run, for tests that
// must pass on each of them.
#pragma once

#include "tg_mtproto_crypto.h"

#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>

// Portable first, then each hardware feature alone, then all of them together.
inline std::vector<unsigned> kw_crypto_paths()
{
    std::vector<unsigned> out{0};
    unsigned hw = tg_mtproto_crypto_hw_available();
    for (unsigned m : {unsigned{TG_MTPROTO_CRYPTO_HW_AES}, unsigned{TG_MTPROTO_CRYPTO_HW_SHA},
                       unsigned{TG_MTPROTO_CRYPTO_HW_AVX2}})
        if (hw & m)
            out.push_back(m);
    if (out.size() > 2)
        out.push_back(hw);
    return out;
}

// Selects a path for one scope.
struct kw_crypto_path_guard {
    unsigned saved = tg_mtproto_crypto_hw_active();
    explicit kw_crypto_path_guard(unsigned mask) { tg_mtproto_crypto_hw_select(mask); }
    ~kw_crypto_path_guard() { tg_mtproto_crypto_hw_select(saved); }
    kw_crypto_path_guard(const kw_crypto_path_guard &) = delete;
    kw_crypto_path_guard &operator=(const kw_crypto_path_guard &) = delete;
};

// Runs `body` once on every path, naming the path in failure messages.
template <typename F>
void kw_each_crypto_path(F body)
{
    for (unsigned p : kw_crypto_paths()) {
        kw_crypto_path_guard guard(p);
        SCOPED_TRACE(tg_mtproto_crypto_hw_name(p));
        body();
    }
}

// The big-number code has two paths only: portable, and the mulx rows where
// the processor has them. Runs `body` on each.
template <typename F>
void kw_each_bigint_path(F body)
{
    for (unsigned p : {0u, unsigned{TG_MTPROTO_CRYPTO_HW_MULX}}) {
        if (p != 0 && (tg_mtproto_crypto_hw_available() & p) == 0)
            continue;
        kw_crypto_path_guard guard(p);
        SCOPED_TRACE(tg_mtproto_crypto_hw_name(p));
        body();
    }
}
