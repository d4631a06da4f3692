#include "gzstream/crc32.h"

#include "base/bytes.h"
#include "base/cpu_features.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define SXPAK_CRC_CLMUL 1
#elif defined(__aarch64__) && defined(__AARCH64EL__)
#include <arm_neon.h>
#define SXPAK_CRC_CLMUL 1
#else
#define SXPAK_CRC_CLMUL 0
#endif

namespace sxpak {

namespace {

// Reflected CRC-32 (polynomial 0xEDB88320), eight tables so that eight bytes
// are folded per step; table[0] is the classic byte-wise table.
struct CrcTables {
    uint32_t t[8][256];
};

constexpr CrcTables make_crc_tables() {
    CrcTables tables{};
    for (uint32_t n = 0; n < 256; ++n) {
        uint32_t c = n;
        for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
        tables.t[0][n] = c;
    }
    for (uint32_t n = 0; n < 256; ++n)
        for (int k = 1; k < 8; ++k)
            tables.t[k][n] = tables.t[0][tables.t[k - 1][n] & 0xFF] ^ (tables.t[k - 1][n] >> 8);
    return tables;
}

constexpr CrcTables crc_tables = make_crc_tables();
static_assert(crc_tables.t[0][1] == 0x77073096u);

// Folding constants. In the reflected bit order of gzip, bit i of a 64-bit
// lane loaded from memory is the coefficient of x^(63-i), and the carry-less
// product of two such lanes is one degree short of the 128-bit reflected
// order, so the constant that multiplies a lane by x^e mod P is kept as
// x^(e-1) mod P, placed in the lane's upper half (bit 63-m for x^m).
constexpr uint32_t xpow_mod(unsigned e) {  // x^e mod P, bit m for x^m
    uint32_t r = 1;
    for (unsigned i = 0; i < e; ++i) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
    return r;
}

constexpr uint32_t reverse32(uint32_t v) {
    uint32_t r = 0;
    for (int i = 0; i < 32; ++i) r |= ((v >> i) & 1u) << (31 - i);
    return r;
}

constexpr uint64_t fold_constant(unsigned e) { return static_cast<uint64_t>(reverse32(xpow_mod(e - 1))) << 32; }

static_assert(xpow_mod(32) == 0x04C11DB7u);
static_assert(reverse32(0x04C11DB7u) == 0xEDB88320u);

// A 128-bit block B moved d bits further is B_hi*x^(d+64) + B_lo*x^d, where
// B_hi is the lane at the lower address.
struct FoldPair {
    uint64_t hi, lo;
};
constexpr FoldPair fold_by(unsigned d) { return {fold_constant(d + 64), fold_constant(d)}; }

constexpr FoldPair fold_512 = fold_by(512);  // four blocks ahead
constexpr FoldPair fold_128 = fold_by(128);  // the next block

// Below this, the set-up costs more than the table routine.
constexpr size_t clmul_minimum = 64;

#if defined(__x86_64__)

__attribute__((target("pclmul"))) inline __m128i fold(__m128i x, __m128i k) {
    return _mm_xor_si128(_mm_clmulepi64_si128(x, k, 0x00), _mm_clmulepi64_si128(x, k, 0x11));
}

__attribute__((target("pclmul"))) uint32_t clmul_blocks(uint32_t crc, const uint8_t*& p, size_t& n) {
    const __m128i k512 = _mm_set_epi64x(static_cast<long long>(fold_512.lo), static_cast<long long>(fold_512.hi));
    const __m128i k128 = _mm_set_epi64x(static_cast<long long>(fold_128.lo), static_cast<long long>(fold_128.hi));
    auto* q = reinterpret_cast<const __m128i*>(p);
    __m128i x0 = _mm_xor_si128(_mm_loadu_si128(q), _mm_cvtsi32_si128(static_cast<int>(crc)));
    __m128i x1 = _mm_loadu_si128(q + 1);
    __m128i x2 = _mm_loadu_si128(q + 2);
    __m128i x3 = _mm_loadu_si128(q + 3);
    q += 4;
    n -= 64;
    while (n >= 64) {
        x0 = _mm_xor_si128(fold(x0, k512), _mm_loadu_si128(q));
        x1 = _mm_xor_si128(fold(x1, k512), _mm_loadu_si128(q + 1));
        x2 = _mm_xor_si128(fold(x2, k512), _mm_loadu_si128(q + 2));
        x3 = _mm_xor_si128(fold(x3, k512), _mm_loadu_si128(q + 3));
        q += 4;
        n -= 64;
    }
    __m128i x = _mm_xor_si128(fold(x0, k128), x1);
    x = _mm_xor_si128(fold(x, k128), x2);
    x = _mm_xor_si128(fold(x, k128), x3);
    while (n >= 16) {
        x = _mm_xor_si128(fold(x, k128), _mm_loadu_si128(q));
        ++q;
        n -= 16;
    }
    p = reinterpret_cast<const uint8_t*>(q);
    // What is left is a 128-bit remainder that ends the data so far; the
    // table routine reduces it from a zero register.
    alignas(16) uint8_t rest[16];
    _mm_store_si128(reinterpret_cast<__m128i*>(rest), x);
    return crc32_update_table(0, rest, 16);
}

#elif SXPAK_CRC_CLMUL

__attribute__((target("+crypto"))) inline uint8x16_t fold(uint8x16_t x, poly64x2_t k) {
    poly64x2_t xp = vreinterpretq_p64_u8(x);
    poly128_t a = vmull_p64(vgetq_lane_p64(xp, 0), vgetq_lane_p64(k, 0));
    poly128_t b = vmull_high_p64(xp, k);
    return veorq_u8(vreinterpretq_u8_p128(a), vreinterpretq_u8_p128(b));
}

__attribute__((target("+crypto"))) uint32_t clmul_blocks(uint32_t crc, const uint8_t*& p, size_t& n) {
    const poly64x2_t k512 = vcombine_p64(vcreate_p64(fold_512.hi), vcreate_p64(fold_512.lo));
    const poly64x2_t k128 = vcombine_p64(vcreate_p64(fold_128.hi), vcreate_p64(fold_128.lo));
    uint8x16_t x0 = veorq_u8(vld1q_u8(p), vreinterpretq_u8_u32(vsetq_lane_u32(crc, vdupq_n_u32(0), 0)));
    uint8x16_t x1 = vld1q_u8(p + 16);
    uint8x16_t x2 = vld1q_u8(p + 32);
    uint8x16_t x3 = vld1q_u8(p + 48);
    p += 64;
    n -= 64;
    while (n >= 64) {
        x0 = veorq_u8(fold(x0, k512), vld1q_u8(p));
        x1 = veorq_u8(fold(x1, k512), vld1q_u8(p + 16));
        x2 = veorq_u8(fold(x2, k512), vld1q_u8(p + 32));
        x3 = veorq_u8(fold(x3, k512), vld1q_u8(p + 48));
        p += 64;
        n -= 64;
    }
    uint8x16_t x = veorq_u8(fold(x0, k128), x1);
    x = veorq_u8(fold(x, k128), x2);
    x = veorq_u8(fold(x, k128), x3);
    while (n >= 16) {
        x = veorq_u8(fold(x, k128), vld1q_u8(p));
        p += 16;
        n -= 16;
    }
    uint8_t rest[16];
    vst1q_u8(rest, x);
    return crc32_update_table(0, rest, 16);
}

#endif

}  // namespace

uint32_t crc32_update_table(uint32_t crc_register, const void* buffer, size_t n) {
    auto* p = static_cast<const uint8_t*>(buffer);
    uint32_t c = crc_register;
    const auto& t = crc_tables.t;
    while (n >= 8) {
        uint32_t lo = load_le32(p) ^ c;
        uint32_t hi = load_le32(p + 4);
        c = t[7][lo & 0xFF] ^ t[6][(lo >> 8) & 0xFF] ^ t[5][(lo >> 16) & 0xFF] ^ t[4][lo >> 24] ^
            t[3][hi & 0xFF] ^ t[2][(hi >> 8) & 0xFF] ^ t[1][(hi >> 16) & 0xFF] ^ t[0][hi >> 24];
        p += 8;
        n -= 8;
    }
    while (n-- > 0) c = t[0][(c ^ *p++) & 0xFF] ^ (c >> 8);
    return c;
}

uint32_t crc32_update_clmul(uint32_t crc_register, const void* buffer, size_t n) {
    auto* p = static_cast<const uint8_t*>(buffer);
#if SXPAK_CRC_CLMUL
    if (n >= clmul_minimum) crc_register = clmul_blocks(crc_register, p, n);
#endif
    return crc32_update_table(crc_register, p, n);
}

bool crc32_clmul_available() {
#if SXPAK_CRC_CLMUL
    return cpu_features().clmul;
#else
    return false;
#endif
}

uint32_t crc32_update(uint32_t crc_register, const void* buffer, size_t n) {
    if (n >= clmul_minimum && crc32_clmul_available()) return crc32_update_clmul(crc_register, buffer, n);
    return crc32_update_table(crc_register, buffer, n);
}

}  // namespace sxpak
