#include "minihost/kit/pixel_rows.h"

#include "minihost/kit/pixel_rows_simd128.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "minihost/platform/vector_pin.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define MINIHOST_KIT_X86_64 1
#else
#define MINIHOST_KIT_X86_64 0
#endif

namespace minihost::kit {

namespace {

#if MINIHOST_KIT_X86_64

// Where channel k lies in the effect's pixel: alpha first.
constexpr int EffectPlace(int k)
{
    return k == 3 ? 0 : k + 1;
}

// pshufb masks over eight pixels, four in each 128-bit lane: host order to
// the effect's, and back.
template <ChannelOrder O>
constexpr std::array<int8_t, 32> ToEffect()
{
    std::array<int8_t, 32> mask{};
    for (int p = 0; p < 8; ++p)
        for (int k = 0; k < 4; ++k)
            mask[static_cast<std::size_t>(p * 4 + EffectPlace(k))] =
                static_cast<int8_t>((p % 4) * 4 + ChannelPlace(O, k));
    return mask;
}

template <ChannelOrder O>
constexpr std::array<int8_t, 32> FromEffect()
{
    std::array<int8_t, 32> mask{};
    for (int p = 0; p < 8; ++p)
        for (int k = 0; k < 4; ++k)
            mask[static_cast<std::size_t>(p * 4 + ChannelPlace(O, k))] =
                static_cast<int8_t>((p % 4) * 4 + EffectPlace(k));
    return mask;
}

template <ChannelOrder O>
constexpr std::array<int8_t, 32> kToEffect = ToEffect<O>();
template <ChannelOrder O>
constexpr std::array<int8_t, 32> kFromEffect = FromEffect<O>();

[[gnu::target("avx2")]] inline __m256i Mask(const std::array<int8_t, 32> &bytes)
{
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(bytes.data()));
}

// Four pixels in 16-bit lanes, straight, premultiplied: c * a / 255
// rounded to nearest as floor((c * a + 127) / 255), the quotient
// (t * 0x8081) >> 23, which is floor(t / 255) for every t below 2^16.
// Alpha is multiplied by 255, which gives it back.
[[gnu::target("avx2")]] inline __m256i Premultiplied16(__m256i v)
{
    // Each pixel's alpha in its four lanes, 255 in its alpha's own.
    __m256i a = _mm256_shufflehi_epi16(_mm256_shufflelo_epi16(v, 0), 0);
    a = _mm256_blend_epi16(a, _mm256_set1_epi16(255), 0x11);
    const __m256i t = _mm256_add_epi16(_mm256_mullo_epi16(v, a), _mm256_set1_epi16(127));
    return _mm256_srli_epi16(_mm256_mulhi_epu16(t, _mm256_set1_epi16(int16_t(0x8081))), 7);
}

// Eight of the effect's pixels (alpha in each pixel's low byte) with their
// colour straight, premultiplied. Opaque pixels come through as they are.
[[gnu::target("avx2")]] inline __m256i Premultiplied(__m256i p)
{
    if (_mm256_testc_si256(p, _mm256_set1_epi32(0xFF)))
        return p;
    const __m256i zero = _mm256_setzero_si256();
    return _mm256_packus_epi16(Premultiplied16(_mm256_unpacklo_epi8(p, zero)),
                               Premultiplied16(_mm256_unpackhi_epi8(p, zero)));
}

// One colour channel of eight pixels (32-bit lanes), premultiplied by
// `a`, straight: c * 255 / a rounded to nearest, halves up, colour above
// its alpha full, a transparent pixel 0, as floor((510 * min(c, a) + a) /
// (2 * a)) with `recip` 1 / (2 * a) (1 where a is 0). The quotient is at
// most 255.5 and, unless whole, at least 1 / 510 short of the next whole
// number; n * recip in floats is within 2^-14 of it in any rounding mode,
// so adding 2^-10 and truncating gives the floor.
[[gnu::target("avx2")]] inline __m256i Straight32(__m256i c, __m256i a, __m256 recip)
{
    c = _mm256_min_epi32(c, a);
    const __m256i n =
        _mm256_add_epi32(_mm256_sub_epi32(_mm256_slli_epi32(c, 9), _mm256_add_epi32(c, c)), a);
    const __m256 q =
        _mm256_add_ps(_mm256_mul_ps(_mm256_cvtepi32_ps(n), recip), _mm256_set1_ps(1.0f / 1024));
    return _mm256_cvttps_epi32(q);
}

// Eight of the effect's pixels with their colour premultiplied, straight.
// Opaque pixels come through as they are.
[[gnu::target("avx2")]] inline __m256i Unpremultiplied(__m256i p)
{
    const __m256i low = _mm256_set1_epi32(0xFF);
    if (_mm256_testc_si256(p, low))
        return p;
    const __m256i a = _mm256_and_si256(p, low);
    const __m256 recip = _mm256_div_ps(
        _mm256_set1_ps(1.0f),
        _mm256_cvtepi32_ps(_mm256_max_epi32(_mm256_add_epi32(a, a), _mm256_set1_epi32(1))));
    const __m256i r = Straight32(_mm256_and_si256(_mm256_srli_epi32(p, 8), low), a, recip);
    const __m256i g = Straight32(_mm256_and_si256(_mm256_srli_epi32(p, 16), low), a, recip);
    const __m256i b = Straight32(_mm256_srli_epi32(p, 24), a, recip);
    return _mm256_or_si256(_mm256_or_si256(a, _mm256_slli_epi32(r, 8)),
                           _mm256_or_si256(_mm256_slli_epi32(g, 16), _mm256_slli_epi32(b, 24)));
}

template <ChannelOrder O, bool Straight>
[[gnu::target("avx2")]] inline __m256i Import8(__m256i p)
{
    p = _mm256_shuffle_epi8(p, Mask(kToEffect<O>));
    if constexpr (Straight)
        p = Premultiplied(p);
    return p;
}

template <ChannelOrder O, bool Straight>
[[gnu::target("avx2")]] inline __m256i Export8(__m256i p)
{
    if constexpr (Straight)
        p = Unpremultiplied(p);
    return _mm256_shuffle_epi8(p, Mask(kFromEffect<O>));
}

// `count` pixels from `in` to `out` (the same row, or apart) through
// Convert eight at a time; the last ones, fewer than eight, through a
// register's worth of zeros.
template <__m256i (*Convert)(__m256i)>
[[gnu::target("avx2")]] inline void ConvertRow(const uint8_t *in, uint8_t *out, int32_t count)
{
    int32_t i = 0;
    for (; i + 8 <= count; i += 8) {
        const __m256i p = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 4 * i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 4 * i), Convert(p));
    }
    if (i < count) {
        alignas(32) uint8_t tail[32] = {};
        const std::size_t bytes = static_cast<std::size_t>(count - i) * 4;
        std::memcpy(tail, in + 4 * i, bytes);
        const __m256i p = Convert(_mm256_load_si256(reinterpret_cast<const __m256i *>(tail)));
        _mm256_store_si256(reinterpret_cast<__m256i *>(tail), p);
        std::memcpy(out + 4 * i, tail, bytes);
    }
}

template <ChannelOrder O, bool Straight>
[[gnu::target("avx2")]] void ImportAvx2(const uint8_t *in, int32_t count, uint8_t *out)
{
    ConvertRow<Import8<O, Straight>>(in, out, count);
}

template <ChannelOrder O, bool Straight>
[[gnu::target("avx2")]] void ExportAvx2(uint8_t *row, int32_t count)
{
    ConvertRow<Export8<O, Straight>>(row, row, count);
}

template <ChannelOrder O>
VectorRows8 Avx2Rows(Alpha alpha)
{
    if (alpha == Alpha::Straight)
        return {ImportAvx2<O, true>, ExportAvx2<O, true>};
    return {ImportAvx2<O, false>, ExportAvx2<O, false>};
}

bool HasAvx2()
{
    static const bool has = [] {
        __builtin_cpu_init();
        return __builtin_cpu_supports("avx2") != 0;
    }();
    return has;
}

#endif  // MINIHOST_KIT_X86_64

unsigned HardwareThreads()
{
    static const unsigned threads = std::max(std::thread::hardware_concurrency(), 1u);
    return threads;
}

// Bands of rows handed out in turn to whichever thread asks next.
struct BandJob {
    RowBand band;
    void *context;
    int64_t rows;
    int64_t per_band;
    std::atomic<int64_t> next{0};
};

void RunBands(void *arg)
{
    auto *job = static_cast<BandJob *>(arg);
    for (;;) {
        const int64_t first = job->next.fetch_add(job->per_band, std::memory_order_relaxed);
        if (first >= job->rows)
            return;
        job->band(job->context, static_cast<int32_t>(first),
                  static_cast<int32_t>(std::min(job->rows, first + job->per_band)));
    }
}

// A band moves at least this much, so that handing it out costs little
// beside it; an image of fewer bands than two is not shared.
constexpr std::size_t kBandBytes = 64 * 1024;
// Opaque rows only move bytes, and a few threads reach what the memory
// gives; each thread more costs its waking (on a loaded machine more than
// it saves). Rows with alpha, which take arithmetic, gain up to this many.
constexpr unsigned kMostThreads = 4;

}  // namespace

VectorRows8 VectorRowsOf(ChannelOrder order, Alpha alpha)
{
#if MINIHOST_KIT_X86_64
    if (!HasAvx2())
        return {};
    switch (order) {
    case ChannelOrder::Bgra:
        return Avx2Rows<ChannelOrder::Bgra>(alpha);
    case ChannelOrder::Argb:
        return Avx2Rows<ChannelOrder::Argb>(alpha);
    case ChannelOrder::Rgba:
        break;
    }
    return Avx2Rows<ChannelOrder::Rgba>(alpha);
#elif defined(__wasm_simd128__)
    return Simd128RowsOf(order, alpha);
#else
    (void)order;
    (void)alpha;
    return {};
#endif
}

VectorRows8 ChosenRowsOf(ChannelOrder order, Alpha alpha)
{
    return PinnedVectorLevel() == VectorPin::Baseline ? VectorRows8{} : VectorRowsOf(order, alpha);
}

void ForRowBands(Host *host, int32_t rows, std::size_t row_bytes, RowBand band, void *context)
{
    if (rows <= 0)
        return;
    const int64_t per_band = static_cast<int64_t>(
        std::clamp<std::size_t>(kBandBytes / std::max<std::size_t>(row_bytes, 1), 1, 1u << 20));
    const int64_t bands = (rows + per_band - 1) / per_band;
    const unsigned wanted = host == nullptr ? 1u : host->Threads();
    const auto threads = static_cast<unsigned>(
        std::min<int64_t>(std::min(wanted != 0 ? wanted : HardwareThreads(), kMostThreads), bands));
    if (threads < 2) {
        band(context, 0, rows);
        return;
    }
    BandJob job{band, context, rows, per_band};
    if (!host->RunThreads(threads, RunBands, &job))
        RunBands(&job);  // the threads are busy: the rows not yet handed out, here
}

}  // namespace minihost::kit
