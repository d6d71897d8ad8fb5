#include "tg_mtproto_bigint.h"

#include "tg_mtproto_crypto.h"
#include "tg_mtproto_crypto_hw.h"
#include "tg_mtproto_wipe.h"

#include <cstring>

// Working form: limbs, least significant first. 64-bit limbs where the compiler
// has a 128-bit product, 32-bit limbs elsewhere; R = 2^2048 either way, so every
// intermediate Montgomery value is the same number on every host and on every
// path (the portable columns, or the mulx rows on 64-bit x86).
namespace {

#if defined(__SIZEOF_INT128__) && !defined(KW_BIGINT_LIMB32)
using limb = uint64_t;
using dlimb = unsigned __int128;
constexpr unsigned kMaxWindow = 5;
#else
using limb = uint32_t;
using dlimb = uint64_t;
constexpr unsigned kMaxWindow = 4;
#endif

constexpr unsigned kLimbBits = sizeof(limb) * 8;
constexpr unsigned kLimbBytes = sizeof(limb);
constexpr unsigned N = 2048 / kLimbBits;
static_assert(N * kLimbBytes == TG_MTPROTO_BIGINT_SIZE);

struct num {
    limb v[N];
};

void load(num &x, const uint8_t b[256])
{
    for (unsigned i = 0; i < N; ++i) {
        limb v = 0;
        const uint8_t *p = b + 256 - (i + 1) * kLimbBytes;
        for (unsigned k = 0; k < kLimbBytes; ++k)
            v = (v << 8) | p[k];
        x.v[i] = v;
    }
}

void store(const num &x, uint8_t b[256])
{
    for (unsigned i = 0; i < N; ++i) {
        limb v = x.v[i];
        uint8_t *p = b + 256 - (i + 1) * kLimbBytes;
        for (unsigned k = kLimbBytes; k-- > 0;) {
            p[k] = static_cast<uint8_t>(v);
            v >>= 8;
        }
    }
}

void set_small(num &x, limb value)
{
    std::memset(x.v, 0, sizeof x.v);
    x.v[0] = value;
}

bool is_zero(const num &x)
{
    limb acc = 0;
    for (unsigned i = 0; i < N; ++i)
        acc |= x.v[i];
    return acc == 0;
}

// Compares from the top; public values only.
int cmp(const num &a, const num &b)
{
    for (unsigned i = N; i-- > 0;) {
        if (a.v[i] != b.v[i])
            return a.v[i] < b.v[i] ? -1 : 1;
    }
    return 0;
}

limb add(num &r, const num &a, const num &b)
{
    limb carry = 0;
    for (unsigned i = 0; i < N; ++i) {
        dlimb s = static_cast<dlimb>(a.v[i]) + b.v[i] + carry;
        r.v[i] = static_cast<limb>(s);
        carry = static_cast<limb>(s >> kLimbBits);
    }
    return carry;
}

limb sub(num &r, const num &a, const num &b)
{
    limb borrow = 0;
    for (unsigned i = 0; i < N; ++i) {
        dlimb d = static_cast<dlimb>(a.v[i]) - b.v[i] - borrow;
        r.v[i] = static_cast<limb>(d);
        borrow = static_cast<limb>(d >> kLimbBits) & 1;
    }
    return borrow;
}

limb shl1(num &x)
{
    limb carry = 0;
    for (unsigned i = 0; i < N; ++i) {
        limb v = x.v[i];
        x.v[i] = (v << 1) | carry;
        carry = v >> (kLimbBits - 1);
    }
    return carry;
}

unsigned bit_length(const num &x)
{
    for (unsigned i = N; i-- > 0;) {
        if (x.v[i] != 0) {
            unsigned bits = 0;
            for (limb v = x.v[i]; v != 0; v >>= 1)
                ++bits;
            return i * kLimbBits + bits;
        }
    }
    return 0;
}

// r = (r + a) mod m for r, a below m.
void add_mod(num &r, const num &a, const num &m)
{
    limb carry = add(r, r, a);
    if (carry != 0 || cmp(r, m) >= 0)
        sub(r, r, m);
}

// x = 2x mod m for x below m.
void dbl_mod(num &x, const num &m)
{
    limb carry = shl1(x);
    if (carry != 0 || cmp(x, m) >= 0)
        sub(x, x, m);
}

// r = x mod m (m not zero), one bit at a time from the top.
void reduce(num &r, const num &x, const num &m)
{
    num acc;
    set_small(acc, 0);
    for (unsigned i = bit_length(x); i-- > 0;) {
        limb carry = shl1(acc);
        acc.v[0] |= (x.v[i / kLimbBits] >> (i % kLimbBits)) & 1;
        if (carry != 0 || cmp(acc, m) >= 0)
            sub(acc, acc, m);
    }
    r = acc;
}

// Shift-and-add product for even moduli: r = a * b mod m.
void mul_mod_serial(num &r, const num &a, const num &b, const num &m)
{
    num x;
    reduce(x, a, m);
    num acc;
    set_small(acc, 0);
    const unsigned bits = bit_length(b);
    for (unsigned i = 0; i < bits; ++i) {
        if ((b.v[i / kLimbBits] >> (i % kLimbBits)) & 1)
            add_mod(acc, x, m);
        dbl_mod(x, m);
    }
    r = acc;
}

// ---- Montgomery arithmetic for odd moduli ----------------------------------

struct mont {
    num n;
    limb n0;   // -n^-1 mod 2^kLimbBits
    num one;   // R mod n
    num rr;    // R^2 mod n
    bool rows; // the mulx rows instead of the portable columns
};

// Constant-time select: mask all ones takes a, zero takes b.
void select(num &r, limb mask, const num &a, const num &b)
{
    for (unsigned i = 0; i < N; ++i)
        r.v[i] = (a.v[i] & mask) | (b.v[i] & ~mask);
}

#if defined(__SIZEOF_INT128__) && !defined(KW_BIGINT_LIMB32)
// 64-bit limbs, portable: product scanning keeps each column in registers.
// Column accumulator of the product-scanning Montgomery product: a double limb
// and a third limb for the carries of up to 2N products.
struct acc3 {
    dlimb low;
    limb high;
};

inline void mac(acc3 &a, limb x, limb y)
{
    const dlimb p = static_cast<dlimb>(x) * y;
    a.low += p;
    a.high += a.low < p;
}

inline limb shift_out(acc3 &a)
{
    const limb out = static_cast<limb>(a.low);
    a.low = (a.low >> kLimbBits) | (static_cast<dlimb>(a.high) << kLimbBits);
    a.high = 0;
    return out;
}

// Ends a Montgomery product: out (N limbs) plus the carry limb top, below 2n,
// becomes the result below n with one subtraction that is always computed.
void finish(num &r, const num &out, limb top, const mont &m)
{
    num d;
    limb borrow = sub(d, out, m.n);
    // Subtract when the sum carried out of R or did not go below n.
    limb mask = static_cast<limb>(0) - (top | (borrow ^ 1));
    select(r, mask, d, out);
}

// r = a b / R mod n, column by column (the reduction interleaved with the
// product). a, b below n, or a below R and b below n.
void mont_mul_cols(num &r, const num &a, const num &b, const mont &m)
{
    limb q[N];
    num out;
    acc3 acc{0, 0};
    for (unsigned i = 0; i < N; ++i) {
        for (unsigned j = 0; j < i; ++j) {
            mac(acc, a.v[j], b.v[i - j]);
            mac(acc, q[j], m.n.v[i - j]);
        }
        mac(acc, a.v[i], b.v[0]);
        q[i] = static_cast<limb>(acc.low) * m.n0;
        mac(acc, q[i], m.n.v[0]);
        shift_out(acc);
    }
    for (unsigned i = N; i < 2 * N; ++i) {
        for (unsigned j = i - N + 1; j < N; ++j) {
            mac(acc, a.v[j], b.v[i - j]);
            mac(acc, q[j], m.n.v[i - j]);
        }
        out.v[i - N] = shift_out(acc);
    }
    finish(r, out, static_cast<limb>(acc.low), m);
}

// r = a^2 / R mod n: each product below the diagonal once, doubled.
void mont_sqr_cols(num &r, const num &a, const mont &m)
{
    limb q[N];
    num out;
    acc3 acc{0, 0};
    for (unsigned i = 0; i < 2 * N - 1; ++i) {
        const unsigned lo = i < N ? 0 : i - N + 1;
        acc3 off{0, 0};
        unsigned j = lo;
        for (; j < i - j; ++j)
            mac(off, a.v[j], a.v[i - j]);
        off.high = (off.high << 1) | static_cast<limb>(off.low >> (2 * kLimbBits - 1));
        off.low <<= 1;
        if (j == i - j)
            mac(off, a.v[j], a.v[j]);
        acc.low += off.low;
        acc.high += off.high + (acc.low < off.low);
        if (i < N) {
            for (unsigned k = 0; k < i; ++k)
                mac(acc, q[k], m.n.v[i - k]);
            q[i] = static_cast<limb>(acc.low) * m.n0;
            mac(acc, q[i], m.n.v[0]);
            shift_out(acc);
        } else {
            for (unsigned k = i - N + 1; k < N; ++k)
                mac(acc, q[k], m.n.v[i - k]);
            out.v[i - N] = shift_out(acc);
        }
    }
    out.v[N - 1] = shift_out(acc);
    finish(r, out, static_cast<limb>(acc.low), m);
}

#else
// 32-bit limbs: operand scanning, whole product first, then the reduction
// (fewer instructions per limb product on 32-bit processors).
// r = t / R mod n for t below n * R; t (2N limbs) is destroyed.
void redc(num &r, limb *t, const mont &m)
{
    limb top = 0;
    for (unsigned i = 0; i < N; ++i) {
        const limb u = t[i] * m.n0;
        limb c = 0;
        for (unsigned j = 0; j < N; ++j) {
            dlimb p = static_cast<dlimb>(u) * m.n.v[j] + t[i + j] + c;
            t[i + j] = static_cast<limb>(p);
            c = static_cast<limb>(p >> kLimbBits);
        }
        dlimb s = static_cast<dlimb>(t[i + N]) + c + top;
        t[i + N] = static_cast<limb>(s);
        top = static_cast<limb>(s >> kLimbBits);
    }
    num hi;
    std::memcpy(hi.v, t + N, sizeof hi.v);
    num d;
    limb borrow = sub(d, hi, m.n);
    // Subtract when the sum carried out of R or did not go below n.
    limb mask = static_cast<limb>(0) - (top | (borrow ^ 1));
    select(r, mask, d, hi);
}

void mont_mul_cols(num &r, const num &a, const num &b, const mont &m)
{
    limb t[2 * N];
    std::memset(t, 0, sizeof t);
    for (unsigned i = 0; i < N; ++i) {
        const limb ai = a.v[i];
        limb c = 0;
        for (unsigned j = 0; j < N; ++j) {
            dlimb p = static_cast<dlimb>(ai) * b.v[j] + t[i + j] + c;
            t[i + j] = static_cast<limb>(p);
            c = static_cast<limb>(p >> kLimbBits);
        }
        t[i + N] = c;
    }
    redc(r, t, m);
}

void mont_sqr_cols(num &r, const num &a, const mont &m)
{
    limb t[2 * N];
    std::memset(t, 0, sizeof t);
    // Products below the diagonal, once each.
    for (unsigned i = 0; i + 1 < N; ++i) {
        const limb ai = a.v[i];
        limb c = 0;
        for (unsigned j = i + 1; j < N; ++j) {
            dlimb p = static_cast<dlimb>(ai) * a.v[j] + t[i + j] + c;
            t[i + j] = static_cast<limb>(p);
            c = static_cast<limb>(p >> kLimbBits);
        }
        t[i + N] = c;
    }
    // Doubled, then the squares on the diagonal added.
    limb carry = 0;
    for (unsigned k = 0; k < 2 * N; ++k) {
        limb v = t[k];
        t[k] = (v << 1) | carry;
        carry = v >> (kLimbBits - 1);
    }
    limb c = 0;
    for (unsigned i = 0; i < N; ++i) {
        dlimb p = static_cast<dlimb>(a.v[i]) * a.v[i] + t[2 * i] + c;
        t[2 * i] = static_cast<limb>(p);
        dlimb q = static_cast<dlimb>(t[2 * i + 1]) + static_cast<limb>(p >> kLimbBits);
        t[2 * i + 1] = static_cast<limb>(q);
        c = static_cast<limb>(q >> kLimbBits);
    }
    redc(r, t, m);
}

#endif

#if defined(__x86_64__) && !defined(KW_BIGINT_LIMB32)
// ---- rows with mulx, adcx and adox (64-bit x86 with BMI2 and ADX) ----------
// The product and the reduction are done row by row (operand scanning): each
// row adds one limb times a whole number into the running sum, the low halves
// of the products on the carry flag's chain and the high halves on the
// overflow flag's, so the two chains run side by side. Taken only when the
// processor has both features (TG_MTPROTO_CRYPTO_HW_MULX); the instructions
// take the same time whatever the values.
constexpr bool kHaveMulxRows = true;

// One limb of a row: the low half of y[off] * x plus the carry flag goes into
// t[off], then the previous high half (`prev`) plus the overflow flag; the
// high half lands in `next`. Two register roles, so unrolled steps alternate
// r8 and r9 instead of moving the high half along.
#define KW_ROW_STEP(off, prev, next)                                                         \
    "mulx " #off "(%[y]), %%rax, %%" #next "\n\t"                                           \
    "adcx " #off "(%[t]), %%rax\n\t"                                                        \
    "adox %%" #prev ", %%rax\n\t"                                                           \
    "mov %%rax, " #off "(%[t])\n\t"

// t[0..n-1] += x * y[0..n-1]; returns the limb carried out (it always fits).
// Single steps for n mod 4, then four at a time; the loop counts with lea and
// jrcxz, which leave both carry chains alone.
inline limb row_mac(limb *t, const limb *y, limb x, unsigned long n)
{
    limb carry;
    unsigned long singles = n & 3;
    const unsigned long quads = n >> 2;
    __asm__ volatile(
        "xor %%r8d, %%r8d\n\t"
        "jrcxz 2f\n\t"
        "1:\n\t"
        KW_ROW_STEP(0, r8, r9)
        "mov %%r9, %%r8\n\t"
        "lea 8(%[y]), %[y]\n\t"
        "lea 8(%[t]), %[t]\n\t"
        "lea -1(%%rcx), %%rcx\n\t"
        "jrcxz 2f\n\t"
        "jmp 1b\n\t"
        "2:\n\t"
        "mov %[q], %%rcx\n\t"
        "jrcxz 4f\n\t"
        "3:\n\t"
        KW_ROW_STEP(0, r8, r9) KW_ROW_STEP(8, r9, r8)
        KW_ROW_STEP(16, r8, r9) KW_ROW_STEP(24, r9, r8)
        "lea 32(%[y]), %[y]\n\t"
        "lea 32(%[t]), %[t]\n\t"
        "lea -1(%%rcx), %%rcx\n\t"
        "jrcxz 4f\n\t"
        "jmp 3b\n\t"
        "4:\n\t"
        "mov $0, %%eax\n\t"
        "adcx %%rax, %%r8\n\t"
        "adox %%rax, %%r8\n\t"
        "mov %%r8, %[c]\n\t"
        : [t] "+r"(t), [y] "+r"(y), "+c"(singles), [c] "=r"(carry)
        : "d"(x), [q] "r"(quads)
        : "rax", "r8", "r9", "cc", "memory");
    return carry;
}
#undef KW_ROW_STEP

// r = t / R mod n for the 2N-limb t below n R; t is destroyed. Row i clears
// limb i; the carries past the top limb gather in `over`.
void redc_rows(num &r, limb *t, const mont &m)
{
    limb over = 0;
    for (unsigned i = 0; i < N; ++i) {
        const limb q = t[i] * m.n0;
        const limb c = row_mac(t + i, m.n.v, q, N);
        const dlimb s = static_cast<dlimb>(t[i + N]) + c + over;
        t[i + N] = static_cast<limb>(s);
        over = static_cast<limb>(s >> kLimbBits);
    }
    num hi;
    std::memcpy(hi.v, t + N, sizeof hi.v);
    finish(r, hi, over, m);
}

void mont_mul_rows(num &r, const num &a, const num &b, const mont &m)
{
    limb t[2 * N];
    std::memset(t, 0, N * sizeof(limb));
    for (unsigned i = 0; i < N; ++i)
        t[i + N] = row_mac(t + i, a.v, b.v[i], N);
    redc_rows(r, t, m);
}

void mont_sqr_rows(num &r, const num &a, const mont &m)
{
    limb t[2 * N];
    std::memset(t, 0, (N + 1) * sizeof(limb));
    // Products above the diagonal, once each: row i starts at limb 2i + 1 and
    // its carry lands on limb i + N, which no earlier row reached.
    for (unsigned i = 0; i + 1 < N; ++i)
        t[i + N] = row_mac(t + 2 * i + 1, a.v + i + 1, a.v[i], N - 1 - i);
    t[2 * N - 1] = 0;
    // Doubled and the squares on the diagonal added, two limbs at a time.
    limb shifted = 0;
    limb c = 0;
    for (unsigned i = 0; i < N; ++i) {
        const limb lo = t[2 * i];
        const limb hi = t[2 * i + 1];
        const limb lo2 = (lo << 1) | shifted;
        const limb hi2 = (hi << 1) | (lo >> (kLimbBits - 1));
        shifted = hi >> (kLimbBits - 1);
        const dlimb p = static_cast<dlimb>(a.v[i]) * a.v[i] + lo2 + c;
        t[2 * i] = static_cast<limb>(p);
        const dlimb s = static_cast<dlimb>(hi2) + static_cast<limb>(p >> kLimbBits);
        t[2 * i + 1] = static_cast<limb>(s);
        c = static_cast<limb>(s >> kLimbBits);
    }
    redc_rows(r, t, m);
}
#else
constexpr bool kHaveMulxRows = false;
void mont_mul_rows(num &r, const num &a, const num &b, const mont &m) { mont_mul_cols(r, a, b, m); }
void mont_sqr_rows(num &r, const num &a, const mont &m) { mont_sqr_cols(r, a, m); }
#endif

void mont_mul(num &r, const num &a, const num &b, const mont &m)
{
    if (kHaveMulxRows && m.rows)
        mont_mul_rows(r, a, b, m);
    else
        mont_mul_cols(r, a, b, m);
}

void mont_sqr(num &r, const num &a, const mont &m)
{
    if (kHaveMulxRows && m.rows)
        mont_sqr_rows(r, a, m);
    else
        mont_sqr_cols(r, a, m);
}


// Leaves Montgomery form: a / R mod n.
void mont_out(num &r, const num &a, const mont &m)
{
    num one;
    set_small(one, 1);
    mont_mul(r, a, one, m);
}

// n odd and not zero.
void mont_init(mont &m, const num &n)
{
    m.n = n;
    m.rows = kHaveMulxRows && (tg_crypto_hw_mask() & TG_MTPROTO_CRYPTO_HW_MULX) != 0;
    const limb w = n.v[0];
    limb x = w; // correct to 3 bits; each Newton step doubles that
    for (int i = 0; i < 6; ++i)
        x = x * (static_cast<limb>(2) - w * x);
    m.n0 = static_cast<limb>(0) - x;

    // R mod n by doubling from the highest power of two not above n.
    const unsigned bits = bit_length(n);
    num v;
    set_small(v, 0);
    v.v[(bits - 1) / kLimbBits] = static_cast<limb>(1) << ((bits - 1) % kLimbBits);
    if (cmp(v, n) >= 0)
        sub(v, v, n); // n = 1
    for (unsigned i = bits - 1; i < 2048; ++i)
        dbl_mod(v, n);
    m.one = v;
    // 2R, then eleven squarings: (2^k R)^2 / R = 2^2k R, up to 2^2048 R = R^2.
    dbl_mod(v, n);
    for (int i = 0; i < 11; ++i)
        mont_sqr(v, v, m);
    m.rr = v;
}

unsigned exponent_bit(const uint8_t *e, uint32_t length, unsigned i)
{
    return (e[length - 1 - i / 8] >> (i % 8)) & 1u;
}

void mod_exp_odd(num &r, const num &base, const uint8_t *e, uint32_t length, const num &n)
{
    mont m;
    mont_init(m, n);
    unsigned bits = 0;
    for (uint32_t i = 0; i < length; ++i) {
        if (e[i] != 0) {
            unsigned top = 8;
            while (((e[i] >> (top - 1)) & 1u) == 0)
                --top;
            bits = (length - 1 - i) * 8 + top;
            break;
        }
    }
    if (bits == 0) {
        mont_out(r, m.one, m);
        return;
    }
    const unsigned w = bits > 512 ? kMaxWindow : bits > 64 ? 4 : bits > 16 ? 3 : 1;
    const unsigned entries = 1u << w;
    num table[1u << kMaxWindow];
    table[0] = m.one;
    mont_mul(table[1], base, m.rr, m); // base R mod n, also for a base above n
    for (unsigned i = 2; i < entries; ++i)
        mont_mul(table[i], table[i - 1], table[1], m);

    const unsigned digits = (bits + w - 1) / w;
    num acc;
    num pick;
    for (unsigned d = digits; d-- > 0;) {
        unsigned digit = 0;
        for (unsigned k = w; k-- > 0;) {
            unsigned pos = d * w + k;
            digit = (digit << 1) | (pos < bits ? exponent_bit(e, length, pos) : 0u);
        }
        // Every entry is read, so the exponent does not steer the accesses.
        std::memset(pick.v, 0, sizeof pick.v);
        for (unsigned k = 0; k < entries; ++k) {
            uint32_t diff = k ^ digit;
            limb mask = static_cast<limb>(0) - static_cast<limb>(((diff | (0u - diff)) >> 31) ^ 1u);
            for (unsigned j = 0; j < N; ++j)
                pick.v[j] |= table[k].v[j] & mask;
        }
        if (d == digits - 1) {
            acc = pick;
            continue;
        }
        for (unsigned s = 0; s < w; ++s)
            mont_sqr(acc, acc, m);
        mont_mul(acc, acc, pick, m);
    }
    mont_out(r, acc, m);
    // The powers and the running value tell about a secret exponent.
    tg_mtproto_wipe(table, sizeof table);
    tg_mtproto_wipe(&acc, sizeof acc);
    tg_mtproto_wipe(&pick, sizeof pick);
}

void mod_exp_even(num &r, const num &base, const uint8_t *e, uint32_t length, const num &m)
{
    num b;
    num result;
    tg_wipe_guard g0(b), g1(result); // powers of a secret
    reduce(b, base, m);
    set_small(result, 1);
    reduce(result, result, m);
    const unsigned bits = length * 8;
    unsigned last = 0;
    for (unsigned i = 0; i < bits; ++i)
        if (exponent_bit(e, length, i))
            last = i + 1;
    for (unsigned i = 0; i < last; ++i) {
        if (exponent_bit(e, length, i))
            mul_mod_serial(result, result, b, m);
        if (i + 1 < last)
            mul_mod_serial(b, b, b, m);
    }
    r = result;
}

} // namespace

int tg_mtproto_bigint_cmp(const uint8_t a[256], const uint8_t b[256])
{
    for (unsigned i = 0; i < 256; ++i) {
        if (a[i] != b[i])
            return a[i] < b[i] ? -1 : 1;
    }
    return 0;
}

void tg_mtproto_bigint_sub(uint8_t a[256], const uint8_t b[256])
{
    unsigned borrow = 0;
    for (unsigned i = 256; i-- > 0;) {
        unsigned d = static_cast<unsigned>(a[i]) - b[i] - borrow;
        a[i] = static_cast<uint8_t>(d);
        borrow = (d >> 8) & 1u;
    }
}

void tg_mtproto_bigint_add_mod(uint8_t r[256], const uint8_t a[256], const uint8_t m[256])
{
    num x, y, mod;
    tg_wipe_guard g0(x), g1(y);
    load(x, r);
    load(y, a);
    load(mod, m);
    add_mod(x, y, mod);
    store(x, r);
}

void tg_mtproto_bigint_sub_mod(uint8_t r[256], const uint8_t a[256], const uint8_t b[256],
                               const uint8_t m[256])
{
    num x, y, mod, t;
    tg_wipe_guard g0(x), g1(y), g2(t);
    load(x, a);
    load(y, b);
    load(mod, m);
    if (cmp(x, y) >= 0) {
        sub(x, x, y);
    } else {
        sub(t, mod, y);
        add_mod(x, t, mod);
    }
    store(x, r);
}

void tg_mtproto_bigint_mod_mul(const uint8_t a[256], const uint8_t b[256],
                               const uint8_t m[256], uint8_t r[256])
{
    num x, y, mod, out, xr;
    tg_wipe_guard g0(x), g1(y), g2(out), g3(xr);
    load(x, a);
    load(y, b);
    load(mod, m);
    if (is_zero(mod)) {
        set_small(out, 0);
    } else if (mod.v[0] & 1) {
        mont ctx;
        mont_init(ctx, mod);
        mont_mul(xr, x, ctx.rr, ctx); // a R mod m
        mont_mul(out, xr, y, ctx);    // a b mod m
    } else {
        mul_mod_serial(out, x, y, mod);
    }
    store(out, r);
}

void tg_mtproto_bigint_mod_exp(const uint8_t base[256], const uint8_t *exponent,
                               uint32_t exponent_length, const uint8_t m[256], uint8_t r[256])
{
    if (exponent == nullptr)
        exponent_length = 0;
    if (exponent_length > TG_MTPROTO_BIGINT_MAX_EXPONENT)
        exponent_length = TG_MTPROTO_BIGINT_MAX_EXPONENT;
    num b, mod, out;
    // The base and the result may be secrets (a DH shared key, SRP values).
    tg_wipe_guard g0(b), g1(out);
    load(b, base);
    load(mod, m);
    if (is_zero(mod))
        set_small(out, 0);
    else if (mod.v[0] & 1)
        mod_exp_odd(out, b, exponent, exponent_length, mod);
    else
        mod_exp_even(out, b, exponent, exponent_length, mod);
    store(out, r);
}

void tg_mtproto_bigint_from_u32(uint32_t value, uint8_t r[256])
{
    std::memset(r, 0, 256);
    r[252] = static_cast<uint8_t>(value >> 24);
    r[253] = static_cast<uint8_t>(value >> 16);
    r[254] = static_cast<uint8_t>(value >> 8);
    r[255] = static_cast<uint8_t>(value);
}

void tg_mtproto_bigint_mul_bytes(const uint8_t *a, uint32_t a_length, const uint8_t *b,
                                 uint32_t b_length, uint8_t *r, uint32_t r_length)
{
    if (r == nullptr || r_length == 0)
        return;
    std::memset(r, 0, r_length);
    if (a == nullptr || b == nullptr || a_length == 0 || b_length == 0)
        return;
    // Byte i counts from the least significant end of each string.
    for (uint32_t i = 0; i < a_length && i < r_length; ++i) {
        const uint32_t ai = a[a_length - 1 - i];
        uint32_t carry = 0;
        uint32_t j = 0;
        for (; j < b_length && i + j < r_length; ++j) {
            uint8_t &cell = r[r_length - 1 - (i + j)];
            uint32_t v = cell + ai * b[b_length - 1 - j] + carry;
            cell = static_cast<uint8_t>(v);
            carry = v >> 8;
        }
        for (uint32_t k = i + j; carry != 0 && k < r_length; ++k) {
            uint8_t &cell = r[r_length - 1 - k];
            uint32_t v = cell + carry;
            cell = static_cast<uint8_t>(v);
            carry = v >> 8;
        }
    }
}

void tg_mtproto_bigint_add_bytes(uint8_t *a, uint32_t a_length, uint32_t b_length,
                                 const uint8_t *b)
{
    if (a == nullptr)
        return;
    if (b == nullptr)
        b_length = 0;
    uint32_t carry = 0;
    for (uint32_t i = 0; i < a_length; ++i) {
        uint32_t v = a[a_length - 1 - i] + carry + (i < b_length ? b[b_length - 1 - i] : 0u);
        a[a_length - 1 - i] = static_cast<uint8_t>(v);
        carry = v >> 8;
    }
}

uint32_t tg_mtproto_bigint_trim(const uint8_t *a, uint32_t length)
{
    if (a == nullptr || length == 0)
        return 0;
    uint32_t n = 0;
    while (n + 1 < length && a[n] == 0)
        ++n;
    return n;
}

int tg_mtproto_bigint_self_test()
{
    uint8_t r[256], a[256], b[256], m[256];
    tg_mtproto_bigint_from_u32(13, m);

    tg_mtproto_bigint_from_u32(5, r);
    tg_mtproto_bigint_from_u32(9, a);
    tg_mtproto_bigint_add_mod(r, a, m);
    if (r[255] != 1 || tg_mtproto_bigint_trim(r, 256) != 255)
        return 1;

    tg_mtproto_bigint_from_u32(3, a);
    tg_mtproto_bigint_from_u32(4, b);
    tg_mtproto_bigint_mod_mul(a, b, m, r);
    if (r[255] != 12 || tg_mtproto_bigint_trim(r, 256) != 255)
        return 1;

    tg_mtproto_bigint_from_u32(2, a);
    tg_mtproto_bigint_from_u32(17, b);
    const uint8_t ten = 10;
    tg_mtproto_bigint_mod_exp(a, &ten, 1, b, r);
    if (r[255] != 4 || tg_mtproto_bigint_trim(r, 256) != 255)
        return 1;

    tg_mtproto_bigint_from_u32(3, a);
    tg_mtproto_bigint_from_u32(5, b);
    tg_mtproto_bigint_sub_mod(r, a, b, m);
    if (r[255] != 11 || tg_mtproto_bigint_trim(r, 256) != 255)
        return 1;

    const uint8_t x[2] = {0x12, 0x34};
    const uint8_t y[1] = {0x10};
    const uint8_t want[8] = {0, 0, 0, 0, 0, 0x01, 0x23, 0x40};
    uint8_t prod[8];
    tg_mtproto_bigint_mul_bytes(x, 2, y, 1, prod, 8);
    if (std::memcmp(prod, want, 8) != 0)
        return 1;
    return 0;
}

// ---- pq factorisation --------------------------------------------------------

namespace {

// Full 64 x 64 -> 128 product.
void mul64(uint64_t a, uint64_t b, uint64_t *hi, uint64_t *lo)
{
#if defined(__SIZEOF_INT128__)
    unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
    *hi = static_cast<uint64_t>(p >> 64);
    *lo = static_cast<uint64_t>(p);
#else
    const uint64_t a0 = a & 0xFFFFFFFFu, a1 = a >> 32;
    const uint64_t b0 = b & 0xFFFFFFFFu, b1 = b >> 32;
    const uint64_t p00 = a0 * b0, p01 = a0 * b1, p10 = a1 * b0, p11 = a1 * b1;
    const uint64_t mid = (p00 >> 32) + (p01 & 0xFFFFFFFFu) + (p10 & 0xFFFFFFFFu);
    *lo = (mid << 32) | (p00 & 0xFFFFFFFFu);
    *hi = p11 + (p01 >> 32) + (p10 >> 32) + (mid >> 32);
#endif
}

// x * y mod n by double-and-add (x, y below n), no 128-bit intermediate.
uint64_t mulmod_serial(uint64_t x, uint64_t y, uint64_t n)
{
    uint64_t acc = 0;
    while (y != 0) {
        if (y & 1)
            acc = acc >= n - x ? acc - (n - x) : acc + x;
        x = x >= n - x ? x - (n - x) : x + x;
        y >>= 1;
    }
    return acc;
}

// Montgomery arithmetic modulo an odd 64-bit n, R = 2^64. Values in this form
// differ from the plain ones by the unit R, so every gcd with n is the same.
struct mont64 {
    uint64_t n;
    uint64_t n0; // -n^-1 mod 2^64
    uint64_t r2; // R^2 mod n
};

uint64_t mont64_mul(uint64_t a, uint64_t b, const mont64 &m)
{
    uint64_t thi, tlo;
    mul64(a, b, &thi, &tlo);
    const uint64_t u = tlo * m.n0;
    uint64_t mhi, mlo;
    mul64(u, m.n, &mhi, &mlo);
    const uint64_t carry_lo = (tlo + mlo) < tlo ? 1u : 0u; // low halves sum to 0 mod 2^64
    uint64_t t = thi + mhi;
    bool over = t < thi;
    const uint64_t t2 = t + carry_lo;
    over = over || t2 < t;
    if (over || t2 >= m.n)
        return t2 - m.n;
    return t2;
}

void mont64_init(mont64 &m, uint64_t n)
{
    m.n = n;
    uint64_t x = n;
    for (int i = 0; i < 6; ++i)
        x *= 2 - n * x;
    m.n0 = 0 - x;
    const uint64_t r1 = (0 - n) % n; // R mod n
    m.r2 = mulmod_serial(r1, r1, n);
}

uint64_t gcd64(uint64_t a, uint64_t b)
{
    while (b != 0) {
        uint64_t t = a % b;
        a = b;
        b = t;
    }
    return a;
}

uint64_t absdiff(uint64_t a, uint64_t b) { return a > b ? a - b : b - a; }

// Plain or Montgomery step and product, chosen once per call.
struct rho_ops {
    bool use_mont;
    mont64 m;
    uint64_t n;
    uint64_t c; // in the working form
    uint64_t mul(uint64_t a, uint64_t b) const
    {
        return use_mont ? mont64_mul(a, b, m) : mulmod_serial(a, b, n);
    }
    uint64_t f(uint64_t x) const
    {
        uint64_t s = mul(x, x);
        return s >= n - c ? s - (n - c) : s + c;
    }
};

bool is_probable_prime(uint64_t n)
{
    if (n < 2)
        return false;
    static constexpr uint64_t small[] = {2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37};
    for (uint64_t p : small) {
        if (n % p == 0)
            return n == p;
    }
    mont64 m;
    mont64_init(m, n);
    const uint64_t one = mont64_mul(1, m.r2, m);
    const uint64_t minus_one = n - one;
    uint64_t d = n - 1;
    unsigned s = 0;
    while ((d & 1) == 0) {
        d >>= 1;
        ++s;
    }
    // These bases decide primality for every 64-bit n.
    for (uint64_t a : small) {
        uint64_t x = one;
        uint64_t base = mont64_mul(a, m.r2, m);
        for (uint64_t e = d; e != 0; e >>= 1) {
            if (e & 1)
                x = mont64_mul(x, base, m);
            base = mont64_mul(base, base, m);
        }
        if (x == one || x == minus_one)
            continue;
        bool witness = true;
        for (unsigned i = 1; i < s; ++i) {
            x = mont64_mul(x, x, m);
            if (x == minus_one) {
                witness = false;
                break;
            }
        }
        if (witness)
            return false;
    }
    return true;
}

} // namespace

uint64_t tg_mtproto_pollard_rho(uint64_t n, uint64_t c)
{
    if (n < 3)
        return n;
    rho_ops ops{};
    ops.n = n;
    ops.use_mont = (n & 1) != 0;
    c %= n;
    uint64_t y = 2 % n;
    uint64_t q = 1;
    if (ops.use_mont) {
        mont64_init(ops.m, n);
        c = mont64_mul(c, ops.m.r2, ops.m);
        y = mont64_mul(y, ops.m.r2, ops.m);
        q = mont64_mul(q, ops.m.r2, ops.m);
    }
    ops.c = c;
    constexpr uint64_t kBatch = 128;
    uint64_t r = 1;
    uint64_t g = 1;
    uint64_t x = y;
    uint64_t ys = y;
    for (int round = 0; round < 22 && g == 1; ++round) {
        x = y;
        for (uint64_t i = 0; i < r; ++i)
            y = ops.f(y);
        for (uint64_t k = 0; k < r && g == 1; k += kBatch) {
            ys = y;
            const uint64_t steps = r - k < kBatch ? r - k : kBatch;
            for (uint64_t i = 0; i < steps; ++i) {
                y = ops.f(y);
                q = ops.mul(q, absdiff(x, y));
            }
            g = gcd64(q, n);
        }
        r *= 2;
    }
    if (g == n) {
        // The batch overshot: walk it again one step at a time.
        for (uint64_t i = 0; i <= kBatch; ++i) {
            ys = ops.f(ys);
            g = gcd64(absdiff(x, ys), n);
            if (g != 1)
                break;
        }
    }
    return g;
}

int tg_mtproto_pq_factor(const uint8_t *pq, uint32_t pq_length, uint32_t *p_out,
                         uint32_t *q_out)
{
    if (pq == nullptr || p_out == nullptr || q_out == nullptr || pq_length < 1 ||
        pq_length > 8)
        return 1;
    uint64_t n = 0;
    for (uint32_t i = 0; i < pq_length; ++i)
        n = (n << 8) | pq[i];
    if (n < 4)
        return 1;
    uint64_t p = 0;
    uint64_t q = 0;
    if ((n & 1) == 0) {
        p = 2;
        q = n / 2;
    } else {
        // A prime has no split; rho would only spin through all its rounds.
        if (is_probable_prime(n))
            return 1;
        for (uint64_t c = 1; c <= 31 && p == 0; ++c) {
            uint64_t d = tg_mtproto_pollard_rho(n, c);
            if (d >= 2 && d < n && (n / d) >> 32 == 0) {
                p = d;
                q = n / d;
            }
        }
        if (p == 0)
            return 1;
    }
    if (p > q) {
        uint64_t t = p;
        p = q;
        q = t;
    }
    if (q >> 32 != 0)
        return 1; // a factor that does not fit 32 bits
    *p_out = static_cast<uint32_t>(p);
    *q_out = static_cast<uint32_t>(q);
    return 0;
}
