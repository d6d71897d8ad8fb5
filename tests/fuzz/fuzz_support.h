// Small helpers shared by the libFuzzer harnesses: an invariant check that
// stops the run with a readable line, and a cursor that hands out the fuzzer's
// bytes (missing bytes read as zero, so every input is usable).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#define KW_FUZZ_CHECK(cond)                                                                        \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            std::fprintf(stderr, "invariant failed: %s (%s:%d)\n", #cond, __FILE__, __LINE__);    \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

struct kw_fuzz_input {
    const uint8_t *data;
    size_t size;

    uint8_t byte()
    {
        if (size == 0)
            return 0;
        uint8_t b = data[0];
        ++data;
        --size;
        return b;
    }
    uint32_t u32()
    {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i)
            v = v << 8 | byte();
        return v;
    }
};

// True when [p, p + n) lies inside [base, base + size).
inline bool kw_fuzz_inside(const void *p, size_t n, const void *base, size_t size)
{
    const uint8_t *q = static_cast<const uint8_t *>(p);
    const uint8_t *b = static_cast<const uint8_t *>(base);
    return q >= b && n <= size && static_cast<size_t>(q - b) <= size - n;
}

// Length of a NUL-terminated text inside a fixed field, or the field size when
// the terminator is missing.
inline size_t kw_fuzz_field_length(const char *field, size_t size)
{
    size_t n = 0;
    while (n < size && field[n] != '\0')
        ++n;
    return n;
}
