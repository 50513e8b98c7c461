#include "imaging/SimdRows.h"

#include <algorithm>
#include <atomic>
#include <cstring>

// The vector routines use AVX2 (and AVX-512 VBMI for table lookups), each
// function compiled for its instruction set and picked at run time. The
// Windows compiler does not keep the stack aligned for 32-byte spills, so the
// Windows build has them only when its assembler turns aligned vector moves
// into unaligned ones (VEXLOR_UNALIGNED_VECTOR_MOVES, set by the build).
#if defined(__GNUC__) && defined(__x86_64__) &&                                                    \
    (!defined(_WIN32) || defined(VEXLOR_UNALIGNED_VECTOR_MOVES))
#define VEXLOR_X86_SIMD 1
#include <immintrin.h>
#endif

namespace vexlor::simd {

namespace {

std::atomic<Paths> g_paths{Paths::kWidest};

#if VEXLOR_X86_SIMD

#define AVX2 __attribute__((target("avx2")))
#define VBMI __attribute__((target("avx512f,avx512bw,avx512vl,avx512vbmi")))

AVX2 inline __m256i Widen(const uint8_t* p) {
    return _mm256_cvtepu8_epi16(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

AVX2 inline __m256i Times3Plus(__m256i near, __m256i far) {
    return _mm256_add_epi16(_mm256_mullo_epi16(near, _mm256_set1_epi16(3)), far);
}

AVX2 inline __m128i Narrow(__m256i v) {
    return _mm_packus_epi16(_mm256_castsi256_si128(v), _mm256_extracti128_si256(v, 1));
}

// pshufb masks that put byte p of the B, G and R vectors at byte 3p + c of
// the 48 interleaved output bytes: [output block][channel][byte].
struct Interleave3 {
    alignas(16) int8_t mask[3][3][16];
    constexpr Interleave3() : mask{} {
        for (int block = 0; block < 3; ++block) {
            for (int c = 0; c < 3; ++c) {
                for (int j = 0; j < 16; ++j) {
                    const int at = 16 * block + j;
                    mask[block][c][j] = static_cast<int8_t>(at % 3 == c ? at / 3 : -128);
                }
            }
        }
    }
};
constexpr Interleave3 kInterleave3;

AVX2 inline void StoreBgr16(uint8_t* out, __m128i b, __m128i g, __m128i r) {
    for (int block = 0; block < 3; ++block) {
        const auto* m = kInterleave3.mask[block];
        const __m128i v = _mm_or_si128(
            _mm_or_si128(
                _mm_shuffle_epi8(b, _mm_load_si128(reinterpret_cast<const __m128i*>(m[0]))),
                _mm_shuffle_epi8(g, _mm_load_si128(reinterpret_cast<const __m128i*>(m[1])))),
            _mm_shuffle_epi8(r, _mm_load_si128(reinterpret_cast<const __m128i*>(m[2]))));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 16 * block), v);
    }
}

AVX2 inline void StoreBgr016(uint8_t* out, __m128i b, __m128i g, __m128i r) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i bgLo = _mm_unpacklo_epi8(b, g);
    const __m128i bgHi = _mm_unpackhi_epi8(b, g);
    const __m128i r0Lo = _mm_unpacklo_epi8(r, zero);
    const __m128i r0Hi = _mm_unpackhi_epi8(r, zero);
    auto* o = reinterpret_cast<__m128i*>(out);
    _mm_storeu_si128(o + 0, _mm_unpacklo_epi16(bgLo, r0Lo));
    _mm_storeu_si128(o + 1, _mm_unpackhi_epi16(bgLo, r0Lo));
    _mm_storeu_si128(o + 2, _mm_unpacklo_epi16(bgHi, r0Hi));
    _mm_storeu_si128(o + 3, _mm_unpackhi_epi16(bgHi, r0Hi));
}

AVX2 inline __m256i Load32(const uint8_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

// floor((a + b) / 2) of bytes: the rounding-up average less the lost bit.
AVX2 inline __m256i FloorMean(__m256i a, __m256i b) {
    return _mm256_sub_epi8(_mm256_avg_epu8(a, b),
                           _mm256_and_si256(_mm256_xor_si256(a, b), _mm256_set1_epi8(1)));
}

// One colour site of 32 pixels from its near and far rows (pointers at the
// first pixel). In the site's own columns (ownBytes) the pair is the column
// and the one two before it, elsewhere the columns before and after; the
// near row weighs 9 and 3, the far row 3 and 1, summed by byte multiply-add
// (16-bit lanes: pixels 0-7 and 16-23 in the first half, 8-15 and 24-31 in
// the second, the order that packus undoes). Scaled by k and narrowed to
// bytes (packus saturates at 255).
AVX2 inline __attribute__((always_inline)) __m256i
ScaledSite(const uint8_t* near, const uint8_t* far, __m256i ownBytes, __m256i k) {
    const __m256i nearFirst = _mm256_blendv_epi8(Load32(near - 1), Load32(near), ownBytes);
    const __m256i nearSecond = _mm256_blendv_epi8(Load32(near + 1), Load32(near - 2), ownBytes);
    const __m256i farFirst = _mm256_blendv_epi8(Load32(far - 1), Load32(far), ownBytes);
    const __m256i farSecond = _mm256_blendv_epi8(Load32(far + 1), Load32(far - 2), ownBytes);
    const __m256i nearWeights = _mm256_set1_epi16(0x0309); // bytes 9, 3
    const __m256i farWeights = _mm256_set1_epi16(0x0103);  // bytes 3, 1
    const __m256i lo = _mm256_add_epi16(
        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(nearFirst, nearSecond), nearWeights),
        _mm256_maddubs_epi16(_mm256_unpacklo_epi8(farFirst, farSecond), farWeights));
    const __m256i hi = _mm256_add_epi16(
        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(nearFirst, nearSecond), nearWeights),
        _mm256_maddubs_epi16(_mm256_unpackhi_epi8(farFirst, farSecond), farWeights));
    return _mm256_packus_epi16(_mm256_mulhi_epu16(lo, k), _mm256_mulhi_epu16(hi, k));
}

// What one demosaic row needs, and the lane masks of a block by the colour
// phase of its first pixel.
struct DemosaicRowJob {
    const uint8_t* redNear;
    const uint8_t* redFar;
    const uint8_t* blueNear;
    const uint8_t* blueFar;
    const uint8_t* above; // row y - 1
    const uint8_t* here;  // row y
    __m256i kr;
    __m256i kb;
    uint8_t* out; // pixel x0
    int32_t x0;
    int channels;
};

struct BlockMasks {
    __m256i redLanes;  // 16-bit lanes of pixels in red columns
    __m256i redBytes;  // the same for byte lanes
    __m256i diagLanes; // 16-bit lanes whose quad greens lie on the diagonal
    __m256i diagBytes; // the same for byte lanes
};

AVX2 inline __attribute__((always_inline)) void Store(const DemosaicRowJob& job, int32_t x,
                                                      __m128i b, __m128i g, __m128i r) {
    uint8_t* o = job.out + static_cast<ptrdiff_t>(x - job.x0) * job.channels;
    if (job.channels == 3) {
        StoreBgr16(o, b, g, r);
    } else {
        StoreBgr016(o, b, g, r);
    }
}

// 32 pixels from x on: vertical pairs by byte multiply-add.
AVX2 inline __attribute__((always_inline)) void Block32(const DemosaicRowJob& job, int32_t x,
                                                        const BlockMasks& m) {
    const __m256i blueBytes = _mm256_xor_si256(m.redBytes, _mm256_set1_epi8(-1));
    const __m256i red = ScaledSite(job.redNear + x, job.redFar + x, m.redBytes, job.kr);
    const __m256i blue = ScaledSite(job.blueNear + x, job.blueFar + x, blueBytes, job.kb);
    const uint8_t* above = job.above + x;
    const uint8_t* here = job.here + x;
    const __m256i green =
        _mm256_blendv_epi8(FloorMean(Load32(above), Load32(here - 1)),
                           FloorMean(Load32(above - 1), Load32(here)), m.diagBytes);
    Store(job, x, _mm256_castsi256_si128(blue), _mm256_castsi256_si128(green),
          _mm256_castsi256_si128(red));
    Store(job, x + 16, _mm256_extracti128_si256(blue, 1), _mm256_extracti128_si256(green, 1),
          _mm256_extracti128_si256(red, 1));
}

// 16 pixels from x on, in 16-bit lanes.
AVX2 inline __attribute__((always_inline)) void Block16(const DemosaicRowJob& job, int32_t x,
                                                        const BlockMasks& m) {
    const __m256i top = _mm256_set1_epi16(255);
    __m256i vr[4];
    __m256i vb[4];
    for (int d = 0; d < 4; ++d) { // offsets -2 .. +1
        vr[d] = Times3Plus(Widen(job.redNear + x - 2 + d), Widen(job.redFar + x - 2 + d));
        vb[d] = Times3Plus(Widen(job.blueNear + x - 2 + d), Widen(job.blueFar + x - 2 + d));
    }
    const __m256i sr =
        _mm256_blendv_epi8(Times3Plus(vr[1], vr[3]), Times3Plus(vr[2], vr[0]), m.redLanes);
    const __m256i sb =
        _mm256_blendv_epi8(Times3Plus(vb[2], vb[0]), Times3Plus(vb[1], vb[3]), m.redLanes);
    const __m256i red = _mm256_min_epu16(_mm256_mulhi_epu16(sr, job.kr), top);
    const __m256i blue = _mm256_min_epu16(_mm256_mulhi_epu16(sb, job.kb), top);
    const __m256i gDiag = _mm256_add_epi16(Widen(job.above + x - 1), Widen(job.here + x));
    const __m256i gAnti = _mm256_add_epi16(Widen(job.above + x), Widen(job.here + x - 1));
    const __m256i green = _mm256_srli_epi16(_mm256_blendv_epi8(gAnti, gDiag, m.diagLanes), 1);
    Store(job, x, Narrow(blue), Narrow(green), Narrow(red));
}

AVX2 int32_t DemosaicRow8Avx2(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                              bool redRowIsCurrent, int32_t colPhase, int32_t diagonalGreen,
                              uint32_t kR, uint32_t kB, int channels) {
    // (S x k) >> 11 is the high half of S x (k << 5); k <= 512 fits.
    const DemosaicRowJob job{redRowIsCurrent ? rows[2] : rows[1],
                             redRowIsCurrent ? rows[0] : rows[3],
                             redRowIsCurrent ? rows[1] : rows[2],
                             redRowIsCurrent ? rows[3] : rows[0],
                             rows[1],
                             rows[2],
                             _mm256_set1_epi16(static_cast<int16_t>(kR << 5)),
                             _mm256_set1_epi16(static_cast<int16_t>(kB << 5)),
                             out,
                             x0,
                             channels};
    // Masks for a block whose first pixel has column phase p.
    const __m256i even = _mm256_set1_epi32(0x0000FFFF);
    const __m256i odd = _mm256_xor_si256(even, _mm256_set1_epi32(-1));
    const __m256i evenBytes = _mm256_set1_epi16(0x00FF);
    const __m256i oddBytes = _mm256_set1_epi16(-256);
    BlockMasks masks[2];
    for (int p = 0; p < 2; ++p) {
        masks[p].redLanes = p == 0 ? even : odd;
        masks[p].redBytes = p == 0 ? evenBytes : oddBytes;
        masks[p].diagLanes = p == diagonalGreen ? even : odd;
        masks[p].diagBytes = p == diagonalGreen ? evenBytes : oddBytes;
    }
    const auto masksAt = [&](int32_t x) -> const BlockMasks& {
        return masks[(colPhase + (x - x0)) & 1];
    };
    const int32_t span = x1 - x0;
    int32_t x = x0;
    if (span >= 32) {
        for (; x + 32 <= x1; x += 32) {
            Block32(job, x, masksAt(x));
        }
        if (x < x1) { // one more block ending at x1; its overlap comes out the same
            Block32(job, x1 - 32, masksAt(x1 - 32));
        }
        return span;
    }
    if (span >= 16) {
        Block16(job, x0, masksAt(x0));
        if (span > 16) {
            Block16(job, x1 - 16, masksAt(x1 - 16));
        }
        return span;
    }
    return 0;
}

// Byte indices that interleave 64 B, G and R bytes into the 192 or 256
// output bytes of 64 pixels of kBytes bytes: for output register k, first B
// and G (indices into B:G, over the bytes that carry them), then R over the
// bytes that carry red; a fourth byte stays 0.
template <int kBytes>
struct Interleave64 {
    alignas(64) uint8_t blueGreen[kBytes][64];
    alignas(64) uint8_t red[kBytes][64];
    uint64_t blueGreenBytes[kBytes];
    uint64_t redBytes[kBytes];
    constexpr Interleave64() : blueGreen{}, red{}, blueGreenBytes{}, redBytes{} {
        for (int k = 0; k < kBytes; ++k) {
            for (int j = 0; j < 64; ++j) {
                const int q = 64 * k + j;
                const int p = q / kBytes;
                const int c = q % kBytes;
                blueGreen[k][j] = static_cast<uint8_t>(c == 1 ? 64 + p : p);
                red[k][j] = static_cast<uint8_t>(p);
                if (c < 2) {
                    blueGreenBytes[k] |= 1ull << j;
                } else if (c == 2) {
                    redBytes[k] |= 1ull << j;
                }
            }
        }
    }
};
constexpr Interleave64<3> kInterleave3x64;
constexpr Interleave64<4> kInterleave4x64;

VBMI inline __m512i Load64u(const uint8_t* p) {
    return _mm512_loadu_si512(p);
}

VBMI inline __m512i FloorMean64(__m512i a, __m512i b) {
    return _mm512_sub_epi8(_mm512_avg_epu8(a, b),
                           _mm512_and_si512(_mm512_xor_si512(a, b), _mm512_set1_epi8(1)));
}

// As ScaledSite, 64 pixels, the site's own columns as a byte mask: the near
// row weighs 9 and 3, the far row 3 and 1.
VBMI inline __attribute__((always_inline)) __m512i
ScaledSite64(const uint8_t* near, const uint8_t* far, __mmask64 own, __m512i k) {
    const uint8_t* const rows[2] = {near, far};
    const int16_t weights[2] = {0x0309, 0x0103};
    __m512i lo = _mm512_setzero_si512();
    __m512i hi = _mm512_setzero_si512();
    for (int i = 0; i < 2; ++i) {
        const uint8_t* p = rows[i];
        const __m512i first = _mm512_mask_blend_epi8(own, Load64u(p - 1), Load64u(p));
        const __m512i second = _mm512_mask_blend_epi8(own, Load64u(p + 1), Load64u(p - 2));
        const __m512i w = _mm512_set1_epi16(weights[i]);
        lo = _mm512_add_epi16(lo, _mm512_maddubs_epi16(_mm512_unpacklo_epi8(first, second), w));
        hi = _mm512_add_epi16(hi, _mm512_maddubs_epi16(_mm512_unpackhi_epi8(first, second), w));
    }
    return _mm512_packus_epi16(_mm512_mulhi_epu16(lo, k), _mm512_mulhi_epu16(hi, k));
}

// The planes of 64 pixels interleaved into kBytes registers (a fourth byte
// 0): register j of the block.
template <int kBytes>
VBMI inline __attribute__((always_inline)) __m512i
Interleaved(const Interleave64<kBytes>& il, const __m512i* bgIndex, const __m512i* rIndex, int j,
            __m512i b, __m512i g, __m512i r) {
    const __m512i bg = _mm512_maskz_permutex2var_epi8(il.blueGreenBytes[j], b, bgIndex[j], g);
    return _mm512_mask_permutexvar_epi8(bg, il.redBytes[j], rIndex[j], r);
}

// Stores the planes of 64 pixels, from pixel index on, interleaved at out.
template <int kBytes>
struct InterleavedStore {
    const Interleave64<kBytes>& interleave;
    uint8_t* out;
    __m512i bgIndex[kBytes];
    __m512i rIndex[kBytes];

    VBMI InterleavedStore(const Interleave64<kBytes>& il, uint8_t* o) : interleave(il), out(o) {
        for (int k = 0; k < kBytes; ++k) {
            bgIndex[k] = _mm512_load_si512(il.blueGreen[k]);
            rIndex[k] = _mm512_load_si512(il.red[k]);
        }
    }
    VBMI __attribute__((always_inline)) void operator()(int32_t index, __m512i b, __m512i g,
                                                        __m512i r) const {
        uint8_t* o = out + static_cast<ptrdiff_t>(index) * kBytes;
#pragma GCC unroll 4
        for (int k = 0; k < kBytes; ++k) {
            _mm512_storeu_si512(o + 64 * k, Interleaved(interleave, bgIndex, rIndex, k, b, g, r));
        }
    }
};

// Stores the planes of 64 pixels, from pixel index on, into three planes.
struct PlanarStore {
    uint8_t* blue;
    uint8_t* green;
    uint8_t* red;
    VBMI __attribute__((always_inline)) void operator()(int32_t index, __m512i b, __m512i g,
                                                        __m512i r) const {
        _mm512_storeu_si512(blue + index, b);
        _mm512_storeu_si512(green + index, g);
        _mm512_storeu_si512(red + index, r);
    }
};

// The AVX2 row in 64-pixel steps, spans of at least 64 pixels; store(index,
// blue, green, red) takes each block of 64 pixels, index counted from x0.
template <class Store>
VBMI int32_t DemosaicSteps64(const uint8_t* const rows[4], int32_t x0, int32_t x1,
                             bool redRowIsCurrent, int32_t colPhase, int32_t diagonalGreen,
                             uint32_t kR, uint32_t kB, const Store& store) {
    const int32_t span = x1 - x0;
    const uint8_t* redNear = redRowIsCurrent ? rows[2] : rows[1];
    const uint8_t* redFar = redRowIsCurrent ? rows[0] : rows[3];
    const uint8_t* blueNear = redRowIsCurrent ? rows[1] : rows[2];
    const uint8_t* blueFar = redRowIsCurrent ? rows[3] : rows[0];
    const uint8_t* above = rows[1];
    const uint8_t* here = rows[2];
    const __m512i kr = _mm512_set1_epi16(static_cast<int16_t>(kR << 5));
    const __m512i kb = _mm512_set1_epi16(static_cast<int16_t>(kB << 5));
    constexpr __mmask64 kEven = 0x5555555555555555ull;
    int32_t x = x0;
    for (;;) {
        const int32_t at = std::min(x, x1 - 64); // the last block ends at x1
        // Lanes of pixels in red columns, and whose quad greens lie on the
        // diagonal, by the colour phase of the block's first pixel.
        const int32_t phase = (colPhase + (at - x0)) & 1;
        const __mmask64 redOwn = phase == 0 ? kEven : ~kEven;
        const __mmask64 diagonal = phase == diagonalGreen ? kEven : ~kEven;
        const __m512i red = ScaledSite64(redNear + at, redFar + at, redOwn, kr);
        const __m512i blue = ScaledSite64(blueNear + at, blueFar + at, ~redOwn, kb);
        const __m512i green = _mm512_mask_blend_epi8(
            diagonal, FloorMean64(Load64u(above + at), Load64u(here + at - 1)),
            FloorMean64(Load64u(above + at - 1), Load64u(here + at)));
        store(at - x0, blue, green, red);
        if (at + 64 >= x1) {
            break;
        }
        x += 64;
    }
    return span;
}

VBMI int32_t DemosaicRow8Vbmi(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                              bool redRowIsCurrent, int32_t colPhase, int32_t diagonalGreen,
                              uint32_t kR, uint32_t kB, int channels) {
    if (x1 - x0 < 64) {
        return DemosaicRow8Avx2(rows, out, x0, x1, redRowIsCurrent, colPhase, diagonalGreen, kR, kB,
                                channels);
    }
    if (channels == 3) {
        return DemosaicSteps64(rows, x0, x1, redRowIsCurrent, colPhase, diagonalGreen, kR, kB,
                               InterleavedStore<3>(kInterleave3x64, out));
    }
    return DemosaicSteps64(rows, x0, x1, redRowIsCurrent, colPhase, diagonalGreen, kR, kB,
                           InterleavedStore<4>(kInterleave4x64, out));
}

// floor(0xFF0000 / c) for c = 1..255 (lanes with c = 0 give a value that
// the caller discards). The correctly rounded single-precision quotient is
// never below the floor (the floor is representable) and at most one above.
AVX2 inline __m256i Reciprocal(__m256i c) {
    const __m256i numerator = _mm256_set1_epi32(0xFF0000);
    const __m256i safe = _mm256_max_epi32(c, _mm256_set1_epi32(1));
    const __m256i q =
        _mm256_cvttps_epi32(_mm256_div_ps(_mm256_cvtepi32_ps(numerator), _mm256_cvtepi32_ps(safe)));
    // One too big where q x c exceeds the numerator: add -1 there.
    return _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_mullo_epi32(q, safe), numerator));
}

// The pshufb mask that moves channel c of 3-byte pixels into the low byte of
// 32-bit lanes: lane 0 of the vector holds pixels 0-3 (bytes 0-11), lane 1
// pixels 4-7, loaded from byte 8 on.
AVX2 inline __m256i ChannelMask3(int c) {
    alignas(32) int8_t m[32];
    for (int lane = 0; lane < 2; ++lane) {
        for (int p = 0; p < 4; ++p) {
            for (int b = 0; b < 4; ++b) {
                m[16 * lane + 4 * p + b] =
                    static_cast<int8_t>(b == 0 ? 4 * lane + 3 * p + c : -128);
            }
        }
    }
    return _mm256_load_si256(reinterpret_cast<const __m256i*>(m));
}

AVX2 int32_t HueRow8Avx2(const uint8_t* src, uint8_t* dst, int32_t pixels, int channels,
                         int32_t satScale, int32_t offset, const uint8_t* table) {
    const __m256i scale = _mm256_set1_epi32(satScale);
    const __m256i one = _mm256_set1_epi32(1);
    const __m256i byte = _mm256_set1_epi32(0xFF);
    const __m256i offMod = _mm256_set1_epi32(offset % 255);
    // The sextant rows, turned by the whole sextants of the hue offset, so
    // that a pixel's sextant (plus one when its position wraps) indexes them.
    static constexpr int32_t kMasks[6] = {0xFF00FF, 0xFF0000, 0xFFFF00,
                                          0x00FF00, 0x00FFFF, 0x0000FF};
    static constexpr int32_t kSteps[6] = {-1, 256, -65536, 1, -256, 65536};
    alignas(32) int32_t turnedMasks[8];
    alignas(32) int32_t turnedSteps[8];
    for (int j = 0; j < 8; ++j) {
        turnedMasks[j] = kMasks[(j + offset / 255) % 6];
        turnedSteps[j] = kSteps[(j + offset / 255) % 6];
    }
    const __m256i masks = _mm256_load_si256(reinterpret_cast<const __m256i*>(turnedMasks));
    const __m256i steps = _mm256_load_si256(reinterpret_cast<const __m256i*>(turnedSteps));
    const __m256i grey = _mm256_set1_epi32(0x010101);
    const __m128i pack3 =
        _mm_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
    const __m256i blueBytes = ChannelMask3(0);
    const __m256i greenBytes = ChannelMask3(1);
    const __m256i redBytes = ChannelMask3(2);
    int32_t i = 0;
    for (; i + 8 <= pixels; i += 8) {
        const uint8_t* p = src + static_cast<ptrdiff_t>(i) * channels;
        __m256i r;
        __m256i g;
        __m256i b;
        __m256i packed = _mm256_setzero_si256();
        if (channels == 3) {
            const __m256i v =
                _mm256_setr_m128i(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)),
                                  _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 8)));
            b = _mm256_shuffle_epi8(v, blueBytes);
            g = _mm256_shuffle_epi8(v, greenBytes);
            r = _mm256_shuffle_epi8(v, redBytes);
        } else {
            packed = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
            b = _mm256_and_si256(packed, byte);
            g = _mm256_and_si256(_mm256_srli_epi32(packed, 8), byte);
            r = _mm256_and_si256(_mm256_srli_epi32(packed, 16), byte);
        }
        // Largest channel: red (base 1), else green (3), else blue (5).
        const __m256i redTop =
            _mm256_andnot_si256(_mm256_or_si256(_mm256_cmpgt_epi32(g, r), _mm256_cmpgt_epi32(b, r)),
                                _mm256_set1_epi32(-1));
        const __m256i greenTop = _mm256_andnot_si256(
            redTop, _mm256_xor_si256(_mm256_cmpgt_epi32(b, g), _mm256_set1_epi32(-1)));
        __m256i n = _mm256_blendv_epi8(
            _mm256_blendv_epi8(_mm256_sub_epi32(r, g), _mm256_sub_epi32(b, r), greenTop),
            _mm256_sub_epi32(g, b), redTop);
        const __m256i base = _mm256_blendv_epi8(
            _mm256_blendv_epi8(_mm256_set1_epi32(5), _mm256_set1_epi32(3), greenTop), one, redTop);
        const __m256i mx = _mm256_max_epi32(r, _mm256_max_epi32(g, b));
        const __m256i mn = _mm256_min_epi32(r, _mm256_min_epi32(g, b));
        const __m256i light = _mm256_add_epi32(mx, mn);
        const __m256i chroma = _mm256_sub_epi32(mx, mn);
        const __m256i negative = _mm256_cmpgt_epi32(_mm256_setzero_si256(), n);
        const __m256i sextant = _mm256_add_epi32(base, negative); // -1 where negative
        n = _mm256_add_epi32(n, _mm256_and_si256(negative, chroma));
        const __m256i limit =
            _mm256_min_epi32(light, _mm256_sub_epi32(_mm256_set1_epi32(511), light));
        const __m256i satChroma = _mm256_srli_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(scale, chroma), _mm256_set1_epi32(0x8000)), 16);
        const __m256i c2 = _mm256_min_epi32(limit, satChroma);
        const __m256i lo = _mm256_srai_epi32(_mm256_sub_epi32(light, c2), 1);
        __m256i result = _mm256_mullo_epi32(lo, grey);
        const __m256i recip = Reciprocal(chroma);
        __m256i w = _mm256_add_epi32(
            _mm256_srli_epi32(
                _mm256_add_epi32(_mm256_mullo_epi32(n, recip), _mm256_set1_epi32(0x8000)), 16),
            offMod);
        const __m256i over = _mm256_cmpgt_epi32(w, _mm256_set1_epi32(254));
        const __m256i k = _mm256_sub_epi32(sextant, over); // 0..6
        w = _mm256_sub_epi32(w, _mm256_and_si256(over, _mm256_set1_epi32(255)));
        const __m256i a = _mm256_sub_epi32(_mm256_srai_epi32(_mm256_add_epi32(light, c2), 1), lo);
        const __m256i mask = _mm256_permutevar8x32_epi32(masks, k);
        const __m256i step = _mm256_permutevar8x32_epi32(steps, k);
        const __m256i shade = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_mullo_epi32(a, w), _mm256_set1_epi32(128)), 8);
        const __m256i add = _mm256_add_epi32(_mm256_and_si256(_mm256_mullo_epi32(a, grey), mask),
                                             _mm256_mullo_epi32(shade, step));
        // A grey pixel (chroma 0) has a = 0 and so adds nothing here.
        result = _mm256_add_epi32(result, add);
        uint8_t* d = dst + static_cast<ptrdiff_t>(i) * channels;
        if (channels == 3) {
            const __m128i lo4 = _mm_shuffle_epi8(_mm256_castsi256_si128(result), pack3);
            const __m128i hi4 = _mm_shuffle_epi8(_mm256_extracti128_si256(result, 1), pack3);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d), lo4);
            const int32_t tail = _mm_extract_epi32(lo4, 2);
            __builtin_memcpy(d + 8, &tail, 4);
            _mm_storel_epi64(reinterpret_cast<__m128i*>(d + 12), hi4);
            const int32_t tail2 = _mm_extract_epi32(hi4, 2);
            __builtin_memcpy(d + 20, &tail2, 4);
        } else {
            const __m256i fourth =
                _mm256_and_si256(packed, _mm256_set1_epi32(static_cast<int32_t>(0xFF000000u)));
            const __m256i rgb = _mm256_and_si256(result, _mm256_set1_epi32(0x00FFFFFF));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(d), _mm256_or_si256(rgb, fourth));
        }
    }
    if (table != nullptr) {
        for (ptrdiff_t j = 0; j < static_cast<ptrdiff_t>(i) * channels; ++j) {
            if (channels != 4 || (j & 3) != 3) {
                dst[j] = table[dst[j]];
            }
        }
    }
    return i;
}

AVX2 int32_t HueRows8Avx2(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch,
                          int32_t rows, int32_t pixels, int channels, int32_t satScale,
                          int32_t offset, const uint8_t* table) {
    int32_t done = 0;
    for (int32_t y = 0; y < rows; ++y) {
        done = HueRow8Avx2(src + y * srcPitch, dst + y * dstPitch, pixels, channels, satScale,
                           offset, table);
    }
    return done;
}

// The reciprocal 0xFF0000 / c (c = 1..255, 0 for c = 0) split into bytes:
// the high part is 255 / c, the low 16 bits come as two byte tables.
struct ReciprocalBytes {
    alignas(64) uint8_t high[256];
    alignas(64) uint8_t low0[256];
    alignas(64) uint8_t low1[256];
    constexpr ReciprocalBytes() : high{}, low0{}, low1{} {
        for (uint32_t c = 1; c < 256; ++c) {
            const uint32_t r = 0xFF0000u / c;
            high[c] = static_cast<uint8_t>(r >> 16);
            low0[c] = static_cast<uint8_t>(r);
            low1[c] = static_cast<uint8_t>(r >> 8);
        }
    }
};
constexpr ReciprocalBytes kRecipBytes;

// A 256-entry byte table in four registers.
struct ByteTable {
    __m512i part[4];
};

VBMI inline ByteTable LoadTable(const uint8_t* table) {
    return ByteTable{{_mm512_loadu_si512(table), _mm512_loadu_si512(table + 64),
                      _mm512_loadu_si512(table + 128), _mm512_loadu_si512(table + 192)}};
}

// Every byte through the table, the bytes of 128 and above (top) given.
VBMI inline __m512i MapBytes(__m512i v, __mmask64 top, const ByteTable& t) {
    const __m512i lo = _mm512_permutex2var_epi8(t.part[0], v, t.part[1]);
    const __m512i hi = _mm512_permutex2var_epi8(t.part[2], v, t.part[3]);
    return _mm512_mask_blend_epi8(top, lo, hi);
}

VBMI inline __m512i MapBytes(__m512i v, const ByteTable& t) {
    return MapBytes(v, _mm512_movepi8_mask(v), t);
}

// The saturated chroma of every c = 0..255, (c x scale + 128) >> 8 limited to
// 255 (the chroma is then limited to at most 255 anyway): a rounding
// multiply of c << 7 by the scale in 16-bit lanes. Word lane 8l + t of each
// pair holds c = 16l + t and 16l + 8 + t, the order that packus undoes.
VBMI inline ByteTable SatTable(int32_t scale) {
    alignas(64) static constexpr int16_t kFirst[32] = {0,  1,  2,  3,  4,  5,  6,  7,  16, 17, 18,
                                                       19, 20, 21, 22, 23, 32, 33, 34, 35, 36, 37,
                                                       38, 39, 48, 49, 50, 51, 52, 53, 54, 55};
    const __m512i first = _mm512_load_si512(kFirst);
    const __m512i s = _mm512_set1_epi16(static_cast<int16_t>(scale));
    ByteTable t;
    for (int m = 0; m < 4; ++m) {
        const __m512i c = _mm512_add_epi16(first, _mm512_set1_epi16(static_cast<int16_t>(64 * m)));
        const __m512i a = _mm512_mulhrs_epi16(_mm512_slli_epi16(c, 7), s);
        const __m512i b =
            _mm512_mulhrs_epi16(_mm512_slli_epi16(_mm512_add_epi16(c, _mm512_set1_epi16(8)), 7), s);
        t.part[m] = _mm512_packus_epi16(a, b);
    }
    return t;
}

// Byte indices that gather channel c of 64 pixels of 3 or 4 bytes into one
// register: bytes 0..127 of the block from the first two input registers;
// for 3-byte pixels the lanes of `third` from the third register, for 4-byte
// pixels the upper 32 lanes from the last two.
struct HuePlanes {
    alignas(64) uint8_t gather[2][3][64]; // [channels 3 / 4][channel]
    uint64_t third[3];
    constexpr HuePlanes() : gather{}, third{} {
        for (int four = 0; four < 2; ++four) {
            for (int c = 0; c < 3; ++c) {
                for (int p = 0; p < 64; ++p) {
                    const int q = (3 + four) * p + c;
                    gather[four][c][p] = static_cast<uint8_t>(q & 127);
                    if (four == 0 && q >= 128) {
                        third[c] |= 1ull << p;
                    }
                }
            }
        }
    }
};
constexpr HuePlanes kHuePlanes;

// The role of a channel in a sextant row, two bits per channel in its pick
// code: the highest value (lo + a), the one between, or else lo.
constexpr int kHi = 1;
constexpr int kMid = 2;
constexpr int kShiftR = 0;
constexpr int kShiftG = 2;
constexpr int kShiftB = 4;

VBMI inline __mmask64 Has(__m512i pick, int bits) {
    return _mm512_test_epi8_mask(pick, _mm512_set1_epi8(static_cast<char>(bits)));
}

VBMI inline __m512i PickChannel(__m512i pick, int shift, __m512i lo, __m512i hi, __m512i mid) {
    const __m512i v = _mm512_mask_mov_epi8(lo, Has(pick, kHi << shift), hi);
    return _mm512_mask_mov_epi8(v, Has(pick, kMid << shift), mid);
}

// Channel c of the 64 pixels in v (index: its gather indices).
template <int kBytes>
VBMI inline __m512i Plane(const __m512i* v, __m512i index, int c) {
    const __m512i first = _mm512_permutex2var_epi8(v[0], index, v[1]);
    if constexpr (kBytes == 3) {
        return _mm512_mask_permutexvar_epi8(first, kHuePlanes.third[c], index, v[2]);
    } else {
        return _mm512_mask_blend_epi8(0xFFFFFFFF00000000ull, first,
                                      _mm512_permutex2var_epi8(v[2], index, v[3]));
    }
}

// The sextant position of 16-bit lanes: n8 = n << 8, rh = 255 / c, rl the
// low 16 bits of 0xFF0000 / c.
VBMI inline __m512i Position(__m512i n8, __m512i rh, __m512i rl) {
    return _mm512_srli_epi16(
        _mm512_add_epi16(_mm512_add_epi16(_mm512_mullo_epi16(n8, rh), _mm512_mulhi_epu16(n8, rl)),
                         _mm512_set1_epi16(128)),
        8);
}

// (a x w + 128) >> 8 of 16-bit lanes, a8 = a << 8.
VBMI inline __m512i Shade(__m512i a8, __m512i w) {
    return _mm512_mulhrs_epi16(_mm512_srli_epi16(a8, 1), w);
}

// Per sextant row 0..11 (rows repeat after six), the channel at lo + a (hi),
// the one between (mid) and the one at lo: R, G, B = (hi, lo, mid),
// (hi, mid, lo), (mid, hi, lo), (lo, hi, mid), (lo, mid, hi), (mid, lo, hi).
// The one between is lo + a - shade in even rows and lo + shade in odd ones.
struct SextantPicks {
    alignas(64) uint8_t code[64];
    constexpr SextantPicks() : code{} {
        constexpr int kRows[6][3] = {{kHi, 0, kMid}, {kHi, kMid, 0}, {kMid, kHi, 0},
                                     {0, kHi, kMid}, {0, kMid, kHi}, {kMid, 0, kHi}};
        for (int j = 0; j < 12; ++j) {
            const int* row = kRows[j % 6];
            code[j] =
                static_cast<uint8_t>(row[0] << kShiftR | row[1] << kShiftG | row[2] << kShiftB);
        }
    }
};
constexpr SextantPicks kSextantPicks;

// GCC 12's extract of the lower half of a 512-bit register trips its own
// maybe-uninitialized check.
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// SatTable of the scale, kept per thread for the next rows of a frame (the
// scale changes only with the saturation setting).
VBMI inline ByteTable CachedSatTable(int32_t scale) {
    struct Cache {
        int32_t scale = -1;
        alignas(64) uint8_t bytes[256];
    };
    thread_local Cache cache;
    if (cache.scale != scale) {
        const ByteTable t = SatTable(scale);
        for (int m = 0; m < 4; ++m) {
            _mm512_store_si512(cache.bytes + 64 * m, t.part[m]);
        }
        cache.scale = scale;
    }
    return LoadTable(cache.bytes);
}

// What the hue/saturation of 64-pixel blocks reads for every block: the
// tables in registers and the offset split into whole sextants and the rest.
struct HueBlockConsts {
    ByteTable sat;
    __m512i recipHigh0;
    __m512i recipHigh1;
    ByteTable recipLow0;
    ByteTable recipLow1;
    ByteTable map; // when mapped
    bool mapped;
    __m512i offModBytes;
    __m512i overFrom;
    __m512i baseRed;
    __m512i baseGreen;
    __m512i baseBlue;
    __m512i picks;

    VBMI HueBlockConsts(int32_t satScale, int32_t offset, const uint8_t* table)
        : sat(CachedSatTable(satScale >> 8)), recipHigh0(_mm512_loadu_si512(kRecipBytes.high)),
          recipHigh1(_mm512_loadu_si512(kRecipBytes.high + 64)),
          recipLow0(LoadTable(kRecipBytes.low0)), recipLow1(LoadTable(kRecipBytes.low1)), map{},
          mapped(table != nullptr) {
        if (mapped) {
            map = LoadTable(table);
        }
        const int32_t offMod = offset % 255;
        const int32_t turn = offset / 255; // whole sextants, 0..5
        offModBytes = _mm512_set1_epi8(static_cast<char>(offMod));
        overFrom = _mm512_set1_epi8(static_cast<char>(254 - offMod));
        baseRed = _mm512_set1_epi8(static_cast<char>(1 + turn));
        baseGreen = _mm512_set1_epi8(static_cast<char>(3 + turn));
        baseBlue = _mm512_set1_epi8(static_cast<char>(5 + turn));
        picks = _mm512_load_si512(kSextantPicks.code);
    }
};

// Hue/saturation of 64 pixels, each channel in the byte lanes of one
// register, in the order of the plain loop: classification by the largest
// channel, lightness L = max + min (its carry kept as a mask) and chroma, the
// limit min(L, 511 - L), the saturated chroma c2 from its table, and
// hi = (L + c2) >> 1, lo = hi - c2 (so the amount a is c2). Only the
// position in the sextant and the shade need 16-bit lanes: the position is
// (n x 0xFF0000 / c + 0x8000) >> 16, which (its value being at most 255) is
// ((n x (255 / c)) << 8 + the high half of (n << 8) x (the low 16 bits) +
// 128) >> 8 in 16 bits; the shade (a x w + 128) >> 8 is a rounding multiply
// of a << 7 by w. The channels take lo, hi, or lo + a - shade / lo + shade
// (even / odd sextant row) as the row picks; then the table, if any.
struct HueBlockOut {
    __m512i b;
    __m512i g;
    __m512i r;
};

VBMI inline __attribute__((always_inline)) HueBlockOut HueBlock(const HueBlockConsts& h, __m512i b,
                                                                __m512i g, __m512i r) {
    const __m512i zero = _mm512_setzero_si512();
    const __m512i one = _mm512_set1_epi8(1);
    const __m512i ones = _mm512_set1_epi8(-1);
    const __m512i half = _mm512_set1_epi8(static_cast<char>(128));
    const __mmask64 redTop = _mm512_cmpge_epu8_mask(r, g) & _mm512_cmpge_epu8_mask(r, b);
    const __mmask64 greenTop = ~redTop & _mm512_cmpge_epu8_mask(g, b);
    // n = x - y: red largest g - b, green b - r, blue r - g.
    const __m512i x = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(r, greenTop, b), redTop, g);
    const __m512i y = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(g, greenTop, r), redTop, b);
    const __m512i mx = _mm512_max_epu8(r, _mm512_max_epu8(g, b));
    const __m512i mn = _mm512_min_epu8(r, _mm512_min_epu8(g, b));
    const __m512i chroma = _mm512_sub_epi8(mx, mn);
    const __mmask64 negative = _mm512_cmplt_epu8_mask(x, y);
    const __m512i difference = _mm512_sub_epi8(x, y);
    const __m512i n = _mm512_mask_add_epi8(difference, negative, difference, chroma);
    // The sextant row with the whole sextants of the offset, 0..11.
    __m512i k = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(h.baseBlue, greenTop, h.baseGreen),
                                     redTop, h.baseRed);
    k = _mm512_mask_sub_epi8(k, negative, k, one);

    // L in bytes: carry set when L >= 256, and then 511 - L = 255 - byte.
    const __m512i light = _mm512_add_epi8(mx, mn);
    const __mmask64 carry = _mm512_cmplt_epu8_mask(light, mx);
    const __m512i limit = _mm512_mask_sub_epi8(light, carry, ones, light);
    const __mmask64 chromaTop = _mm512_movepi8_mask(chroma);
    const __m512i c2 = _mm512_min_epu8(limit, MapBytes(chroma, chromaTop, h.sat));
    // floor((L + c2) / 2): the rounding-up mean less the lost bit, plus 128
    // for the carry (L + c2 <= 511, so the byte sum was below 256 then).
    const __m512i lostBit = _mm512_ternarylogic_epi32(light, c2, one, 0x28); // (A ^ B) & C
    __m512i hi = _mm512_sub_epi8(_mm512_avg_epu8(light, c2), lostBit);
    hi = _mm512_mask_add_epi8(hi, carry, hi, half);
    const __m512i lo = _mm512_sub_epi8(hi, c2);

    // 255 / c is 1 for every c from 128 on.
    const __m512i recipHigh = _mm512_mask_mov_epi8(
        _mm512_permutex2var_epi8(h.recipHigh0, chroma, h.recipHigh1), chromaTop, one);
    const __m512i recipLowBytes0 = MapBytes(chroma, chromaTop, h.recipLow0);
    const __m512i recipLowBytes1 = MapBytes(chroma, chromaTop, h.recipLow1);
    const __m512i q = _mm512_packus_epi16(
        Position(_mm512_unpacklo_epi8(zero, n), _mm512_unpacklo_epi8(recipHigh, zero),
                 _mm512_unpacklo_epi8(recipLowBytes0, recipLowBytes1)),
        Position(_mm512_unpackhi_epi8(zero, n), _mm512_unpackhi_epi8(recipHigh, zero),
                 _mm512_unpackhi_epi8(recipLowBytes0, recipLowBytes1)));
    // w = q + offset mod 255, past 254 into the next sextant row: as a
    // byte, (q + offMod) mod 256 + 1.
    const __mmask64 over = _mm512_cmpgt_epu8_mask(q, h.overFrom);
    __m512i w = _mm512_add_epi8(q, h.offModBytes);
    w = _mm512_mask_add_epi8(w, over, w, one);
    k = _mm512_mask_add_epi8(k, over, k, one);
    const __m512i shade =
        _mm512_packus_epi16(Shade(_mm512_unpacklo_epi8(zero, c2), _mm512_unpacklo_epi8(w, zero)),
                            Shade(_mm512_unpackhi_epi8(zero, c2), _mm512_unpackhi_epi8(w, zero)));
    const __m512i mid =
        _mm512_mask_add_epi8(_mm512_sub_epi8(hi, shade), _mm512_test_epi8_mask(k, one), lo, shade);
    const __m512i pick = _mm512_permutexvar_epi8(k, h.picks);
    HueBlockOut out{PickChannel(pick, kShiftB, lo, hi, mid),
                    PickChannel(pick, kShiftG, lo, hi, mid),
                    PickChannel(pick, kShiftR, lo, hi, mid)};
    if (h.mapped) {
        out.b = MapBytes(out.b, h.map);
        out.g = MapBytes(out.g, h.map);
        out.r = MapBytes(out.r, h.map);
    }
    return out;
}

// Hue/saturation of rows of 3- or 4-byte pixels, 64 pixels a step.
template <int kBytes>
VBMI int32_t HueSteps64(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch,
                        int32_t rows, int32_t pixels, int32_t satScale, int32_t offset,
                        const uint8_t* table, const Interleave64<kBytes>& interleave) {
    constexpr int kFour = kBytes == 4 ? 1 : 0;
    const __m512i gatherB = _mm512_load_si512(kHuePlanes.gather[kFour][0]);
    const __m512i gatherG = _mm512_load_si512(kHuePlanes.gather[kFour][1]);
    const __m512i gatherR = _mm512_load_si512(kHuePlanes.gather[kFour][2]);
    __m512i bgIndex[kBytes];
    __m512i rIndex[kBytes];
    for (int k = 0; k < kBytes; ++k) {
        bgIndex[k] = _mm512_load_si512(interleave.blueGreen[k]);
        rIndex[k] = _mm512_load_si512(interleave.red[k]);
    }
    const HueBlockConsts consts(satScale, offset, table);
    constexpr ptrdiff_t kBlockBytes = 64 * kBytes;
    for (int32_t row = 0; row < rows; ++row, src += srcPitch, dst += dstPitch) {
        for (int32_t i = 0; i < pixels; i += 64) {
            const ptrdiff_t bytes =
                std::min<ptrdiff_t>(kBlockBytes, static_cast<ptrdiff_t>(pixels - i) * kBytes);
            // Whole blocks use plain loads and stores: a masked store that spans
            // the next block's bytes would keep its load from being forwarded.
            const bool whole = bytes == kBlockBytes;
            __mmask64 live[kBytes];
            for (int k = 0; k < kBytes; ++k) {
                const ptrdiff_t left = bytes - 64 * k;
                live[k] = left >= 64 ? ~0ull : (left > 0 ? (1ull << left) - 1 : 0ull);
            }
            const uint8_t* p = src + static_cast<ptrdiff_t>(i) * kBytes;
            __m512i v[kBytes];
            for (int k = 0; k < kBytes; ++k) {
                v[k] = whole ? _mm512_loadu_si512(p + 64 * k)
                             : _mm512_maskz_loadu_epi8(live[k], p + 64 * k);
            }
            const HueBlockOut o =
                HueBlock(consts, Plane<kBytes>(v, gatherB, 0), Plane<kBytes>(v, gatherG, 1),
                         Plane<kBytes>(v, gatherR, 2));
            uint8_t* d = dst + static_cast<ptrdiff_t>(i) * kBytes;
            for (int j = 0; j < kBytes; ++j) {
                __m512i out = Interleaved(interleave, bgIndex, rIndex, j, o.b, o.g, o.r);
                if constexpr (kBytes == 4) {
                    out = _mm512_mask_blend_epi8(0x8888888888888888ull, out, v[j]);
                }
                if (whole) {
                    _mm512_storeu_si512(d + 64 * j, out);
                } else {
                    _mm512_mask_storeu_epi8(d + 64 * j, live[j], out);
                }
            }
        }
    }
    return pixels;
}

// The demosaic of a row into planes of a few hundred pixels at a time, then
// the hue/saturation of the planes, interleaved into out: the channels never
// need to be gathered from interleaved pixels, and each loop keeps its own
// tables in registers.
template <int kBytes>
VBMI int32_t DemosaicHueSteps64(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                                bool redRowIsCurrent, int32_t colPhase, int32_t diagonalGreen,
                                uint32_t kR, uint32_t kB, const HueBlockConsts& consts,
                                const Interleave64<kBytes>& interleave) {
    constexpr int32_t kPlane = 512;
    alignas(64) uint8_t planes[3][kPlane];
    const InterleavedStore<kBytes> store(interleave, out);
    for (int32_t c0 = x0; c0 < x1; c0 += kPlane) {
        const int32_t c1 = std::min(x1, c0 + kPlane);
        // A last piece below 64 pixels starts earlier; the pixels it
        // computes again come out the same.
        const int32_t first = std::min(c0, c1 - 64);
        const int32_t n = c1 - first;
        DemosaicSteps64(rows, first, c1, redRowIsCurrent, (colPhase + (first - x0)) & 1,
                        diagonalGreen, kR, kB, PlanarStore{planes[0], planes[1], planes[2]});
        for (int32_t i = 0;; i += 64) {
            const int32_t at = std::min(i, n - 64); // the last block ends at n
            const HueBlockOut o =
                HueBlock(consts, _mm512_loadu_si512(planes[0] + at),
                         _mm512_loadu_si512(planes[1] + at), _mm512_loadu_si512(planes[2] + at));
            store(first - x0 + at, o.b, o.g, o.r);
            if (at + 64 >= n) {
                break;
            }
        }
    }
    return x1 - x0;
}

VBMI int32_t DemosaicHueRow8Vbmi(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                                 bool redRowIsCurrent, int32_t colPhase, int32_t diagonalGreen,
                                 uint32_t kR, uint32_t kB, int channels, int32_t satScale,
                                 int32_t offset, const uint8_t* table) {
    if (x1 - x0 < 64) {
        return 0;
    }
    const HueBlockConsts consts(satScale, offset, table);
    if (channels == 3) {
        return DemosaicHueSteps64(rows, out, x0, x1, redRowIsCurrent, colPhase, diagonalGreen, kR,
                                  kB, consts, kInterleave3x64);
    }
    return DemosaicHueSteps64(rows, out, x0, x1, redRowIsCurrent, colPhase, diagonalGreen, kR, kB,
                              consts, kInterleave4x64);
}

VBMI int32_t HueRows8Vbmi(const uint8_t* src, ptrdiff_t srcPitch, uint8_t* dst, ptrdiff_t dstPitch,
                          int32_t rows, int32_t pixels, int channels, int32_t satScale,
                          int32_t offset, const uint8_t* table) {
    if (channels == 3) {
        return HueSteps64(src, srcPitch, dst, dstPitch, rows, pixels, satScale, offset, table,
                          kInterleave3x64);
    }
    return HueSteps64(src, srcPitch, dst, dstPitch, rows, pixels, satScale, offset, table,
                      kInterleave4x64);
}

VBMI void LookupRow8Vbmi(const uint8_t* src, uint8_t* dst, ptrdiff_t samples, const uint8_t* table,
                         int channels) {
    const __m512i t0 = _mm512_loadu_si512(table);
    const __m512i t1 = _mm512_loadu_si512(table + 64);
    const __m512i t2 = _mm512_loadu_si512(table + 128);
    const __m512i t3 = _mm512_loadu_si512(table + 192);
    // Every fourth byte keeps its value when the pixels have four channels.
    const __mmask64 keep = channels == 4 ? 0x8888888888888888ull : 0;
    for (ptrdiff_t i = 0; i < samples; i += 64) {
        const ptrdiff_t left = samples - i;
        const __mmask64 live = left >= 64 ? ~0ull : ((1ull << left) - 1);
        const __m512i v = _mm512_maskz_loadu_epi8(live, src + i);
        const __m512i lo = _mm512_permutex2var_epi8(t0, v, t1);
        const __m512i hi = _mm512_permutex2var_epi8(t2, v, t3);
        __m512i mapped = _mm512_mask_blend_epi8(_mm512_movepi8_mask(v), lo, hi);
        mapped = _mm512_mask_blend_epi8(keep, mapped, v);
        _mm512_mask_storeu_epi8(dst + i, live, mapped);
    }
}

AVX2 void StreamRowAvx2(const uint8_t* src, uint8_t* dst, size_t bytes) {
    // Plain stores up to the first 32-byte boundary of dst, then streaming
    // stores of whole 32-byte blocks, the rest plain again.
    const size_t head =
        std::min(bytes, (32 - (reinterpret_cast<uintptr_t>(dst) & 31)) & static_cast<size_t>(31));
    std::memcpy(dst, src, head);
    size_t i = head;
    for (; bytes - i >= 32; i += 32) {
        _mm256_stream_si256(reinterpret_cast<__m256i*>(dst + i),
                            _mm256_loadu_si256(reinterpret_cast<const __m256i*>(src + i)));
    }
    std::memcpy(dst + i, src + i, bytes - i);
}

AVX2 void StreamFenceAvx2() {
    _mm_sfence();
}

AVX2 int32_t SharpenRow8Avx2(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                             int channels, int32_t strength, const uint8_t* table) {
    const int32_t ch = channels;
    if (strength < 1 || strength > 30 || (x1 - x0) * ch < 16) {
        return 0;
    }
    const __m256i s = _mm256_set1_epi16(static_cast<int16_t>(strength));
    // floor(p / 10) for p <= 7650 is the high half of p x 6554.
    const __m256i tenth = _mm256_set1_epi16(6554);
    const __m256i fourth = ch == 4 ? _mm256_set1_epi64x(static_cast<int64_t>(0xFFFF000000000000ull))
                                   : _mm256_setzero_si256();
    constexpr int32_t kChunk = 256;
    alignas(32) uint16_t column[(kChunk + 3) * 4];
    int32_t c0 = x0;
    while (c0 < x1) {
        int32_t n = std::min(kChunk, x1 - c0);
        if (n * ch < 16) { // a short last piece starts further back; the overlap repeats
            const int32_t back = (16 + ch - 1) / ch - n;
            c0 -= back;
            n += back;
        }
        // Sums of the four rows for the samples of pixels c0 - 2 .. c0 + n.
        const ptrdiff_t base = static_cast<ptrdiff_t>(c0 - 2) * ch;
        const int32_t sums = (n + 3) * ch;
        for (int32_t j = 0; j < sums; j += 16) {
            const int32_t at = std::min(j, sums - 16);
            const __m256i v = _mm256_add_epi16(
                _mm256_add_epi16(Widen(rows[0] + base + at), Widen(rows[1] + base + at)),
                _mm256_add_epi16(Widen(rows[2] + base + at), Widen(rows[3] + base + at)));
            _mm256_storeu_si256(reinterpret_cast<__m256i*>(column + at), v);
        }
        const uint8_t* here = rows[2] + static_cast<ptrdiff_t>(c0) * ch;
        uint8_t* o = out + static_cast<ptrdiff_t>(c0 - x0) * ch;
        const int32_t count = n * ch;
        for (int32_t j = 0; j < count; j += 16) {
            const int32_t i = std::min(j, count - 16); // multiple of 4 when ch is 4
            const uint16_t* c = column + i;
            const __m256i sum = _mm256_add_epi16(
                _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + ch))),
                _mm256_add_epi16(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 2 * ch)),
                                 _mm256_loadu_si256(reinterpret_cast<const __m256i*>(c + 3 * ch))));
            const __m256i blur = _mm256_srli_epi16(sum, 4);
            const __m256i orig = Widen(here + i);
            const __m256i diff = _mm256_sub_epi16(orig, blur);
            const __m256i q =
                _mm256_mulhi_epu16(_mm256_mullo_epi16(_mm256_abs_epi16(diff), s), tenth);
            __m256i v = _mm256_add_epi16(orig, _mm256_sign_epi16(q, diff));
            v = _mm256_blendv_epi8(v, orig, fourth);
            _mm_storeu_si128(reinterpret_cast<__m128i*>(o + i), Narrow(v));
        }
        c0 += n;
    }
    if (table != nullptr) {
        for (ptrdiff_t j = 0; j < static_cast<ptrdiff_t>(x1 - x0) * ch; ++j) {
            if (ch != 4 || (j & 3) != 3) {
                out[j] = table[out[j]];
            }
        }
    }
    return x1 - x0;
}

// 32 bytes, the lanes outside live 0: masked only when some lane is out
// (masked moves are slower than plain ones).
VBMI inline __m256i Load32Masked(const uint8_t* p, __mmask32 live) {
    return live == ~0u ? _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p))
                       : _mm256_maskz_loadu_epi8(live, p);
}

VBMI inline void Store32Masked(uint8_t* p, __mmask32 live, __m256i v) {
    if (live == ~0u) {
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v);
    } else {
        _mm256_mask_storeu_epi8(p, live, v);
    }
}

VBMI inline __m512i WidenMasked(const uint8_t* p, __mmask32 live) {
    return _mm512_cvtepu8_epi16(Load32Masked(p, live));
}

// Sharpened samples in 16-bit lanes, not yet limited, from the column sums c
// of the 32 samples (and the ch, 2 ch, 3 ch after them) and the samples.
VBMI inline __m512i SharpenedLanes(const uint16_t* c, int32_t ch, __m512i s, __m512i tenth,
                                   __m512i orig) {
    const __m512i sum = _mm512_add_epi16(
        _mm512_add_epi16(_mm512_loadu_si512(c), _mm512_loadu_si512(c + ch)),
        _mm512_add_epi16(_mm512_loadu_si512(c + 2 * ch), _mm512_loadu_si512(c + 3 * ch)));
    const __m512i blur = _mm512_srli_epi16(sum, 4);
    const __m512i diff = _mm512_sub_epi16(orig, blur);
    const __m512i q = _mm512_mulhi_epu16(_mm512_mullo_epi16(_mm512_abs_epi16(diff), s), tenth);
    return _mm512_mask_sub_epi16(_mm512_add_epi16(orig, q), _mm512_movepi16_mask(diff), orig, q);
}

// As the AVX2 routine in 512-bit registers, 64 samples a step and 32 at the
// end of a chunk (the last step of a row masked), and the table applied
// before the store.
// kStream: the 64-byte steps go past the cache with streaming stores, in
// pieces of 1024 pixels whose steps start on a cache line of out (the few
// bytes before and after are stored as usual); the caller fences.
template <bool kStream>
VBMI int32_t SharpenSteps(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                          int channels, int32_t strength, const uint8_t* table) {
    const int32_t ch = channels;
    if (strength < 1 || strength > 30 || x1 <= x0) {
        return 0;
    }
    const __m512i s = _mm512_set1_epi16(static_cast<int16_t>(strength));
    const __m512i tenth = _mm512_set1_epi16(6554); // floor(p / 10) for p <= 7650
    const __m512i top = _mm512_set1_epi16(255);
    const __mmask32 fourth = ch == 4 ? 0x88888888u : 0u;
    ByteTable map{};
    if (table != nullptr) {
        map = LoadTable(table);
    }
    constexpr int32_t kChunk = kStream ? 1024 : 256;
    // Sums for (kChunk + 3) pixels of up to 4 channels, and room for the
    // reads of a last step past them.
    alignas(64) uint16_t column[(kChunk + 3) * 4 + 32];
    for (int32_t c0 = x0; c0 < x1; c0 += kChunk) {
        const int32_t n = std::min(kChunk, x1 - c0);
        const ptrdiff_t base = static_cast<ptrdiff_t>(c0 - 2) * ch;
        const int32_t sums = (n + 3) * ch;
        for (int32_t j = 0; j < sums; j += 32) {
            const __mmask32 live = sums - j >= 32 ? ~0u : (1u << (sums - j)) - 1;
            const ptrdiff_t at = base + j;
            const __m512i v = _mm512_add_epi16(
                _mm512_add_epi16(WidenMasked(rows[0] + at, live), WidenMasked(rows[1] + at, live)),
                _mm512_add_epi16(WidenMasked(rows[2] + at, live), WidenMasked(rows[3] + at, live)));
            _mm512_store_si512(column + j, v);
        }
        const uint8_t* here = rows[2] + static_cast<ptrdiff_t>(c0) * ch;
        uint8_t* o = out + static_cast<ptrdiff_t>(c0 - x0) * ch;
        const int32_t count = n * ch;
        // 32 samples a step, the last one masked, over [from, to).
        const auto shortSteps = [&](int32_t from, int32_t to) VBMI {
            for (int32_t i = from; i < to; i += 32) {
                const __mmask32 live = to - i >= 32 ? ~0u : (1u << (to - i)) - 1;
                const __m256i origBytes = Load32Masked(here + i, live);
                __m512i v =
                    SharpenedLanes(column + i, ch, s, tenth, _mm512_cvtepu8_epi16(origBytes));
                v = _mm512_min_epi16(_mm512_max_epi16(v, _mm512_setzero_si512()), top);
                __m256i bytes = _mm512_cvtepi16_epi8(v);
                if (table != nullptr) {
                    bytes = _mm512_castsi512_si256(MapBytes(_mm512_castsi256_si512(bytes), map));
                }
                bytes = _mm256_mask_blend_epi8(fourth, bytes, origBytes);
                Store32Masked(o + i, live, bytes);
            }
        };
        int32_t i = 0;
        if constexpr (kStream) {
            const auto skew =
                static_cast<int32_t>((64 - (reinterpret_cast<uintptr_t>(o) & 63)) & 63);
            i = std::min(count, skew);
            shortSteps(0, i);
        }
        // 64 samples a step: one saturating pack limits and narrows both
        // halves, and the table and the store take all 64 bytes at once.
        const __m512i packOrder = _mm512_setr_epi64(0, 2, 4, 6, 1, 3, 5, 7);
        const __mmask64 fourth64 = ch == 4 ? 0x8888888888888888ull : 0ull;
        for (; count - i >= 64; i += 64) {
            const __m512i low = SharpenedLanes(column + i, ch, s, tenth,
                                               _mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                                   reinterpret_cast<const __m256i*>(here + i))));
            const __m512i high =
                SharpenedLanes(column + i + 32, ch, s, tenth,
                               _mm512_cvtepu8_epi16(_mm256_loadu_si256(
                                   reinterpret_cast<const __m256i*>(here + i + 32))));
            __m512i bytes = _mm512_permutexvar_epi64(packOrder, _mm512_packus_epi16(low, high));
            if (table != nullptr) {
                bytes = MapBytes(bytes, map);
            }
            if (ch == 4) {
                bytes = _mm512_mask_blend_epi8(fourth64, bytes, _mm512_loadu_si512(here + i));
            }
            if constexpr (kStream) {
                _mm512_stream_si512(reinterpret_cast<__m512i*>(o + i), bytes);
            } else {
                _mm512_storeu_si512(o + i, bytes);
            }
        }
        shortSteps(i, count);
    }
    return x1 - x0;
}

// 16 pixels a step: 48 bytes in, spread to 64 with a zero fourth byte.
VBMI void WidenRow3To4Vbmi(const uint8_t* src, uint8_t* dst, int32_t pixels, bool stream) {
    struct Spread {
        alignas(64) uint8_t index[64];
        constexpr Spread() : index{} {
            for (int j = 0; j < 64; ++j) {
                index[j] = static_cast<uint8_t>(j % 4 == 3 ? 0 : 3 * (j / 4) + j % 4);
            }
        }
    };
    static constexpr Spread kSpread;
    const __m512i index = _mm512_load_si512(kSpread.index);
    constexpr __mmask64 kColour = 0x7777777777777777ull;
    const auto one = [](const uint8_t* s, uint8_t* d) {
        d[0] = s[0];
        d[1] = s[1];
        d[2] = s[2];
        d[3] = 0;
    };
    int32_t i = 0;
    if (stream) {
        // Single pixels up to the first cache line of dst (rows hold whole
        // 4-byte pixels, so one is reached).
        const auto misaligned = static_cast<int32_t>(reinterpret_cast<uintptr_t>(dst) & 63);
        const int32_t head =
            misaligned % 4 == 0 ? std::min(pixels, ((64 - misaligned) & 63) / 4) : pixels;
        for (; i < head; ++i) {
            one(src + 3 * i, dst + 4 * i);
        }
    }
    for (; pixels - i >= 16; i += 16) {
        const __m512i v = _mm512_maskz_loadu_epi8(0xFFFFFFFFFFFFull, src + 3 * i);
        const __m512i out = _mm512_maskz_permutexvar_epi8(kColour, index, v);
        if (stream) {
            _mm512_stream_si512(reinterpret_cast<__m512i*>(dst + 4 * i), out);
        } else {
            _mm512_storeu_si512(dst + 4 * i, out);
        }
    }
    for (; i < pixels; ++i) {
        one(src + 3 * i, dst + 4 * i);
    }
}

VBMI int32_t SharpenRow8Vbmi(const uint8_t* const rows[4], uint8_t* out, int32_t x0, int32_t x1,
                             int channels, int32_t strength, const uint8_t* table) {
    return SharpenSteps<false>(rows, out, x0, x1, channels, strength, table);
}

VBMI int32_t SharpenStreamRow8Vbmi(const uint8_t* const rows[4], uint8_t* out, int32_t x0,
                                   int32_t x1, int channels, int32_t strength,
                                   const uint8_t* table) {
    return SharpenSteps<true>(rows, out, x0, x1, channels, strength, table);
}

#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// The routines up to AVX2 (widest false), or the widest this processor has.
RowRoutines Detect(bool widest) {
    RowRoutines r;
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2")) {
        r.demosaic8 = DemosaicRow8Avx2;
        r.hue8 = HueRows8Avx2;
        r.sharpen8 = SharpenRow8Avx2;
        r.stream = StreamRowAvx2;
        r.fence = StreamFenceAvx2;
    }
    // The VBMI routines lean on the AVX2 ones (the fence among them).
    if (widest && r.fence != nullptr && __builtin_cpu_supports("avx512vbmi") &&
        __builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl")) {
        r.lookup8 = LookupRow8Vbmi;
        r.demosaic8 = DemosaicRow8Vbmi;
        r.sharpen8 = SharpenRow8Vbmi;
        r.sharpenStream8 = SharpenStreamRow8Vbmi;
        r.widen3To4 = WidenRow3To4Vbmi;
        r.hue8 = HueRows8Vbmi;
        r.demosaicHue8 = DemosaicHueRow8Vbmi;
    }
    return r;
}

#else

RowRoutines Detect(bool) {
    return RowRoutines{};
}

#endif

} // namespace

const RowRoutines& Routines() {
    static const RowRoutines widest = Detect(true);
    static const RowRoutines avx2 = Detect(false);
    static const RowRoutines none{};
    switch (g_paths.load(std::memory_order_relaxed)) {
    case Paths::kAvx2:
        return avx2;
    case Paths::kPlain:
        return none;
    default:
        return widest;
    }
}

void UsePaths(Paths paths) {
    g_paths.store(paths, std::memory_order_relaxed);
}

} // namespace vexlor::simd
