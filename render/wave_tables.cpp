#include "render/wave_tables.h"

#include <algorithm>

#include "render/fixed_math.h"

namespace ondula {
namespace {

constexpr int64_t Degrees90 = 0x5a0000;
constexpr int64_t Degrees180 = 0xb40000;
constexpr int64_t Degrees360 = 0x1680000;

}  // namespace

int64_t TableEntries(int64_t length)
{
    if (length < 0)
        length = 0;
    const int64_t n = (length >> 16) + 1 + ((length & 0xffff) != 0 ? 1 : 0);
    return n + 1;
}

Fixed PhaseAngle(Fixed phase)
{
    // In 64 bits: within 90 degrees of the largest Fixed angle the sum would
    // wrap in 32 and land 16 degrees off. The differences are non-negative,
    // so the divisions round down.
    int64_t p = int64_t{phase} + Degrees90;
    if (p > Degrees180)
        p -= Degrees360 * (1 + (p - (Degrees180 + 1)) / Degrees360);
    if (p <= -Degrees180)
        p += Degrees360 * (1 + (-Degrees180 - p) / Degrees360);
    return static_cast<Fixed>(p);
}

void FillEnvelopeTable(Fixed *table, int64_t entries, EnvelopeFunction envelope)
{
    const double count = static_cast<double>(entries);  // n + 1
    for (int64_t i = 0; i < entries; ++i)
        table[i] =
            envelope ? TruncateToInt32(65536.0 * envelope(static_cast<double>(i) / count)) : 0;
}

void FillWaveTable(Fixed *table, int64_t entries, double phase, double half_wavelength,
                   Fixed amplitude, int32_t conversion, MathFunction1 sin_fn)
{
    const int64_t m = entries - 1;
    table[m] = 0;
    const double amp = static_cast<double>(amplitude);
    for (int64_t d = m - 1; d >= 0; --d) {
        const double distance = static_cast<double>(d);
        const int32_t s = RoundToInt32(65536.0 * sin_fn(distance / half_wavelength * Pi + phase));
        int32_t entry = TruncateToInt32(static_cast<double>(s) * amp * FixedScale);
        if (conversion != 1)
            entry = d == 0 ? 0 : static_cast<int32_t>(entry / d);
        table[d] = entry;
    }
}

namespace {

int64_t Magnitude(Fixed v)
{
    return v < 0 ? -int64_t{v} : int64_t{v};
}

}  // namespace

// A displaced pixel at whole distance i (d below (i + 1) pixels) has offsets
// of at most d + 1/16 pixel: the larger offset, floored to sixteenths, never
// exceeds the approximated distance. So each offset is below (i + 2) pixels,
// and an interpolated value lies between entries i and i + 1.
bool TableProductsExact(const Fixed *wave, const Fixed *envelope, int64_t radius,
                        int32_t conversion)
{
    constexpr int64_t Limit = int64_t{1} << 53;
    // offset * envelope / 65536 must stay below 2^31.
    constexpr int64_t DisplacementLimit = (int64_t{1} << 47) - 1;
    const int64_t last = radius >> 16;  // the largest i a displaced pixel reaches
    int64_t largest_offset = 0;
    int64_t largest_envelope = 0;
    for (int64_t i = 0; i <= last; ++i) {
        const int64_t w = std::max(Magnitude(wave[i]), Magnitude(wave[i + 1]));
        largest_envelope =
            std::max({largest_envelope, Magnitude(envelope[i]), Magnitude(envelope[i + 1])});
        int64_t offset = w;
        if (conversion != 1) {
            // Symmetric scales the offsets, below (i + 2) pixels, by w.
            const int64_t reach = (i + 2) * 65536;
            if (w != 0 && reach > Limit / w)
                return false;
            offset = reach * w / 65536 + 1;
        }
        largest_offset = std::max(largest_offset, offset);
    }
    return largest_envelope == 0 || largest_offset <= DisplacementLimit / largest_envelope;
}

}  // namespace ondula
