// Wiping of secrets (keys, passwords, intermediate digests) in a way the
// compiler cannot drop as a dead store.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Overwrites n bytes at p with zeros. Every byte is written through a volatile
// pointer and a compiler barrier follows, so the stores survive even when the
// memory is never read again. p may be null when n is 0.
inline void tg_mtproto_wipe(void *p, size_t n)
{
    volatile uint8_t *b = static_cast<volatile uint8_t *>(p);
    for (size_t i = 0; i < n; ++i)
        b[i] = 0;
#if defined(__GNUC__) || defined(__clang__)
    __asm__ __volatile__("" : : "r"(p) : "memory");
#endif
}

// Wipes a region when it goes out of scope:
//     uint8_t key[32];
//     tg_wipe_guard guard(key, sizeof key);
class tg_wipe_guard {
public:
    tg_wipe_guard(void *p, size_t n) : p_(p), n_(n) {}
    template <typename T>
    explicit tg_wipe_guard(T &object) : p_(&object), n_(sizeof object)
    {
        static_assert(!std::is_pointer_v<T>, "pass a pointer together with its size");
    }
    ~tg_wipe_guard() { tg_mtproto_wipe(p_, n_); }
    tg_wipe_guard(const tg_wipe_guard &) = delete;
    tg_wipe_guard &operator=(const tg_wipe_guard &) = delete;

private:
    void *p_;
    size_t n_;
};
