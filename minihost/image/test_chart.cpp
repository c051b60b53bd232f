// The chart is drawn at 16 bits in integer arithmetic only, so that every
// platform draws the same bytes; the 8-bit chart is the 16-bit one rounded.
#include "minihost/image/test_chart.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace minihost {
namespace {

constexpr uint32_t kFull = 65535;

struct Rgb {
    uint32_t r, g, b;
};

// floor(sqrt(n)), exact: the floating estimate is only a starting point and
// is corrected in integers, so the last bit of sqrt does not matter.
uint64_t ISqrt(uint64_t n)
{
    auto r = static_cast<uint64_t>(std::sqrt(static_cast<double>(n)));
    while (r > 0 && r * r > n)
        --r;
    while ((r + 1) * (r + 1) <= n)
        ++r;
    return r;
}

// over on base with coverage a (0 to 65535), rounded to nearest.
Rgb Blend(Rgb base, Rgb over, uint32_t a)
{
    const auto mix = [a](uint32_t b, uint32_t o) {
        return static_cast<uint32_t>((uint64_t{b} * (kFull - a) + uint64_t{o} * a + kFull / 2) /
                                     kFull);
    };
    return Rgb{mix(base.r, over.r), mix(base.g, over.g), mix(base.b, over.b)};
}

// Corner colours of the background, blended bilinearly across the frame.
constexpr Rgb kTopLeft{0x1A00, 0x3000, 0x8000};
constexpr Rgb kTopRight{0x1000, 0x8C00, 0x8800};
constexpr Rgb kBottomLeft{0x8800, 0x2000, 0x7000};
constexpr Rgb kBottomRight{0xE000, 0x9000, 0x2000};

uint32_t Lerp(uint32_t a, uint32_t b, uint64_t t, uint64_t span)
{
    return static_cast<uint32_t>((uint64_t{a} * (span - t) + uint64_t{b} * t + span / 2) / span);
}

Rgb Background(int64_t x, int64_t y, int64_t w, int64_t h)
{
    const uint64_t sx = static_cast<uint64_t>(std::max<int64_t>(w - 1, 1));
    const uint64_t sy = static_cast<uint64_t>(std::max<int64_t>(h - 1, 1));
    const auto tx = static_cast<uint64_t>(x), ty = static_cast<uint64_t>(y);
    const Rgb top{Lerp(kTopLeft.r, kTopRight.r, tx, sx), Lerp(kTopLeft.g, kTopRight.g, tx, sx),
                  Lerp(kTopLeft.b, kTopRight.b, tx, sx)};
    const Rgb bottom{Lerp(kBottomLeft.r, kBottomRight.r, tx, sx),
                     Lerp(kBottomLeft.g, kBottomRight.g, tx, sx),
                     Lerp(kBottomLeft.b, kBottomRight.b, tx, sx)};
    return Rgb{Lerp(top.r, bottom.r, ty, sy), Lerp(top.g, bottom.g, ty, sy),
               Lerp(top.b, bottom.b, ty, sy)};
}

// Digits 0 to 9 in a 3 x 5 cell, one row of three bits per entry.
constexpr uint8_t kDigits[10][5] = {
    {7, 5, 5, 5, 7}, {2, 6, 2, 2, 7}, {7, 1, 7, 4, 7}, {7, 1, 3, 1, 7}, {5, 5, 7, 1, 1},
    {7, 4, 7, 1, 7}, {7, 4, 7, 5, 7}, {7, 1, 1, 2, 2}, {7, 5, 7, 5, 7}, {7, 5, 7, 1, 7},
};

int64_t Mod(int64_t a, int64_t m)
{
    const int64_t r = a % m;
    return r < 0 ? r + m : r;
}

class Chart {
public:
    Chart(int32_t width, int32_t height) : w_(width), h_(height)
    {
        const int64_t m = std::min(w_, h_);
        cell_ = std::max<int64_t>(4, m / 32);
        cx_ = w_ / 2;
        cy_ = h_ / 2;
        ring_ = 2 * cell_;
        dot_ = std::max<int64_t>(2, cell_ / 3);
        scale_ = std::max<int64_t>(1, cell_ / 10);
        corner_ = std::max<int64_t>(3, cell_);
    }

    Rgb At(int64_t x, int64_t y) const
    {
        Rgb c = Background(x, y, w_, h_);
        const int64_t gx = Mod(x - cx_, cell_), gy = Mod(y - cy_, cell_);
        const int64_t major = 4 * cell_;
        const bool major_x = Mod(x - cx_, major) == 0, major_y = Mod(y - cy_, major) == 0;
        constexpr Rgb kWhite{kFull, kFull, kFull};
        constexpr Rgb kInk{0x0800, 0x0800, 0x1000};
        if (major_x || major_y)
            c = Blend(c, kWhite, 46000);
        else if (gx == 0 || gy == 0)
            c = Blend(c, kWhite, 22000);

        // Rings: the distance in sixteenths of a pixel from integer squares,
        // edges softened over one pixel.
        const int64_t dx = x - cx_, dy = y - cy_;
        const uint64_t d2 = static_cast<uint64_t>(dx * dx + dy * dy);
        const auto d16 = static_cast<int64_t>(ISqrt(d2 * 256));
        if (d16 > 8 * ring_) {
            const int64_t period = ring_ * 16;
            const int64_t pos = Mod(d16, period);
            const int64_t off = std::min(pos, period - pos);
            constexpr int64_t kCore = 10, kSoft = 16;
            if (off < kCore + kSoft) {
                const int64_t cover = off <= kCore ? kSoft : kCore + kSoft - off;
                c = Blend(c, kInk, static_cast<uint32_t>(52000 * cover / kSoft));
            }
        }

        // Centre: a red dot with a white rim.
        const auto r2 = static_cast<uint64_t>(dot_ * dot_);
        const auto rim2 = static_cast<uint64_t>((dot_ + 1) * (dot_ + 1));
        if (d2 <= r2)
            c = Rgb{0xE800, 0x1800, 0x1800};
        else if (d2 <= rim2)
            c = kWhite;

        // Corner squares, one colour each, so that a flip or turn shows.
        const bool left = x < corner_, right = x >= w_ - corner_;
        const bool top = y < corner_, bottom = y >= h_ - corner_;
        if (left && top)
            c = Rgb{0xF000, 0x2000, 0x2000};
        else if (right && top)
            c = Rgb{0x2000, 0xD000, 0x3000};
        else if (left && bottom)
            c = Rgb{0x2000, 0x4000, 0xF000};
        else if (right && bottom)
            c = Rgb{0xF800, 0xE000, 0x2000};

        if (Label(x, y))
            c = kWhite;
        return c;
    }

private:
    // Pixel coordinates of the major lines, written beside them along the
    // top and left edges where there is room.
    bool Label(int64_t x, int64_t y) const
    {
        const int64_t major = 4 * cell_;
        const int64_t glyph_w = 4 * scale_, glyph_h = 6 * scale_;
        const int64_t margin = corner_ + scale_;
        if (y >= scale_ && y < scale_ + 5 * scale_ && x >= margin && x < w_ - margin) {
            const int64_t line = cx_ + ((x - cx_) - Mod(x - cx_, major));
            const int64_t room = std::min(major, (w_ - margin) - (line + 2 * scale_));
            if (Digit(line, x - (line + 2 * scale_), y - scale_, glyph_w, room))
                return true;
        }
        if (x >= scale_ && x < scale_ + 6 * glyph_w && y >= margin && y < h_ - margin) {
            const int64_t line = cy_ + ((y - cy_) - Mod(y - cy_, major));
            const int64_t oy = y - (line + 2 * scale_);
            if (oy >= 0 && oy < 5 * scale_ && line + 2 * scale_ + glyph_h < h_ - margin)
                return Digit(line, x - scale_, oy, glyph_w, 6 * glyph_w + 1);
        }
        return false;
    }

    // Is (px, py), relative to the text's top-left, on the decimal text of
    // `value`? Nothing is drawn if the text would not fit in `room`.
    bool Digit(int64_t value, int64_t px, int64_t py, int64_t glyph_w, int64_t room) const
    {
        if (value < 0 || px < 0 || py < 0 || py >= 5 * scale_)
            return false;
        char text[24];
        int n = 0;
        int64_t v = value;
        do {
            text[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v > 0 && n < 20);
        if (n * glyph_w + 2 * scale_ >= room)
            return false;
        const int64_t k = px / glyph_w;
        if (k >= n)
            return false;
        const int64_t col = (px % glyph_w) / scale_;
        if (col >= 3)
            return false;
        const int digit = text[n - 1 - k] - '0';
        const int64_t row = py / scale_;
        return (kDigits[digit][row] >> (2 - col)) & 1;
    }

    int64_t w_, h_, cell_, cx_, cy_, ring_, dot_, scale_, corner_;
};

}  // namespace

Image TestChart(int32_t width, int32_t height, int depth)
{
    Image image(width, height, depth);
    const Chart chart(width, height);
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            const Rgb c = chart.At(x, y);
            if (depth == 16) {
                image.row16(y)[x] =
                    Pixel16{uint16_t(kFull), uint16_t(c.r), uint16_t(c.g), uint16_t(c.b)};
            } else {
                const auto cut = [](uint32_t v) { return uint8_t((v + 128u) / 257u); };
                image.row8(y)[x] = Pixel8{255, cut(c.r), cut(c.g), cut(c.b)};
            }
        }
    }
    return image;
}

}  // namespace minihost
