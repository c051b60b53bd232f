// The PNG fixtures under tests/data/png and what each pixel holds, straight
// alpha, at the depth the readers deliver (16 for 16-bit files, else 8). The
// formulas are the ones tests/data/png/make_fixtures.py wrote the files with.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Channels run to 255 or 65535 according to the fixture's delivered depth. The 32-bit fields let
// the formulas multiply before they reduce.
struct StraightRgba {
    uint32_t r, g, b, a;
};

struct PngFixture {
    std::string name;  // file name without ".png"
    int bit_depth;     // of the file
    int depth;         // delivered
    // A plain function pointer, so the lambdas in the table must capture nothing.
    StraightRgba (*pixel)(uint32_t x, uint32_t y);
};

constexpr uint32_t kFixtureWidth = 13, kFixtureHeight = 11;

namespace fixture {
inline uint32_t G8(uint32_t x, uint32_t y)
{
    return (x * 19 + y * 23) % 256;
}
inline uint32_t G16(uint32_t x, uint32_t y)
{
    return (x * 4099 + y * 7919 + 17) % 65536;
}
inline uint32_t A8(uint32_t x, uint32_t y)
{
    return (x * 37 + y * 11 + 5) % 256;
}
inline uint32_t A16(uint32_t x, uint32_t y)
{
    return (x * 8191 + y * 3001 + 99) % 65536;
}
inline StraightRgba Rgb8(uint32_t x, uint32_t y)
{
    return {(x * 17 + 3) % 256, (y * 23 + 7) % 256, (x * y * 7 + 11) % 256, 255};
}
inline StraightRgba Rgb16(uint32_t x, uint32_t y)
{
    return {(x * 5003 + y * 13) % 65536, (y * 6007 + x * 3) % 65536, (x * y * 701 + 5) % 65536,
            65535};
}
// Grey of 1, 2 or 4 bits, stretched to 0..255. The top level 1, 3 or 15 divides 255, so nothing is
// rounded: at 2 bits the levels are 0, 85, 170 and 255.
template <uint32_t Bits>
StraightRgba Low(uint32_t x, uint32_t y)
{
    const uint32_t v = ((x + 2 * y) % (1u << Bits)) * 255u / ((1u << Bits) - 1u);
    return {v, v, v, 255};
}
// Two, four or sixteen entries for the low depths, and 200 rather than 256 at 8 bits.
inline uint32_t PalSize(uint32_t bits)
{
    return (1u << bits) < 200u ? (1u << bits) : 200u;
}
// Colour and alpha depend only on the palette index k, as they must in a palette file. With Trns,
// entries in the first half of the palette take their alpha from k and the rest are opaque, since
// PNG lets the transparency list be shorter than the palette. For 8 bits with Trns, (1, 1) has k =
// 8, giving red 424 % 256 = 168 and alpha 328 % 256 = 72.
template <uint32_t Bits, bool Trns>
StraightRgba Pal(uint32_t x, uint32_t y)
{
    const uint32_t k = (x * 3 + y * 5) % PalSize(Bits);
    const uint32_t a = Trns && k < PalSize(Bits) / 2 ? (k * 41) % 256 : 255;
    return {(k * 53) % 256, (k * 97) % 256, (k * 29) % 256, a};
}
}  // namespace fixture

inline std::vector<PngFixture> PngFixtures()
{
    using namespace fixture;
    std::vector<PngFixture> plain = {
        {"gray1", 1, 8, Low<1>},
        {"gray2", 2, 8, Low<2>},
        {"gray4", 4, 8, Low<4>},
        {"gray8", 8, 8,
         [](uint32_t x, uint32_t y) {
             return StraightRgba{G8(x, y), G8(x, y), G8(x, y), 255};
         }},
        {"gray16", 16, 16,
         [](uint32_t x, uint32_t y) {
             return StraightRgba{G16(x, y), G16(x, y), G16(x, y), 65535};
         }},
        {"gray8_trns", 8, 8,
         [](uint32_t x, uint32_t y) {
             const uint32_t g = G8(x, y);
             // The key is a grey level, here 19, not a position: each pixel of that grey becomes
             // transparent and keeps its colour.
             return StraightRgba{g, g, g, g == G8(1, 0) ? 0u : 255u};
         }},
        {"gray16_trns", 16, 16,
         [](uint32_t x, uint32_t y) {
             const uint32_t g = G16(x, y);
             return StraightRgba{g, g, g, g == G16(2, 3) ? 0u : 65535u};
         }},
        {"graya8", 8, 8,
         [](uint32_t x, uint32_t y) {
             return StraightRgba{G8(x, y), G8(x, y), G8(x, y), A8(x, y)};
         }},
        {"graya16", 16, 16,
         [](uint32_t x, uint32_t y) {
             return StraightRgba{G16(x, y), G16(x, y), G16(x, y), A16(x, y)};
         }},
        {"rgb8", 8, 8, Rgb8},
        {"rgb16", 16, 16, Rgb16},
        {"rgb8_trns", 8, 8,
         [](uint32_t x, uint32_t y) {
             StraightRgba p = Rgb8(x, y);
             // The key is (71, 122, 151), and all three channels must match. Within 13 x 11 pixels
             // red differs for each x and green for each y, so only (4, 5) turns transparent.
             const StraightRgba key = Rgb8(4, 5);
             if (p.r == key.r && p.g == key.g && p.b == key.b)
                 p.a = 0;
             return p;
         }},
        {"rgba8", 8, 8,
         [](uint32_t x, uint32_t y) {
             StraightRgba p = Rgb8(x, y);
             p.a = A8(x, y);
             return p;
         }},
        {"rgba16", 16, 16,
         [](uint32_t x, uint32_t y) {
             StraightRgba p = Rgb16(x, y);
             p.a = A16(x, y);
             return p;
         }},
        {"pal1", 1, 8, Pal<1, false>},
        {"pal2", 2, 8, Pal<2, false>},
        {"pal4", 4, 8, Pal<4, false>},
        {"pal8", 8, 8, Pal<8, false>},
        {"pal8_trns", 8, 8, Pal<8, true>},
    };
    // The loop reads plain and appends to this second vector, because growing the vector being
    // iterated would invalidate its iterators. Each "_i" file is held to the same pixel formula as
    // the file it is named after.
    std::vector<PngFixture> all = plain;
    for (PngFixture f : plain) {
        f.name += "_i";
        all.push_back(f);
    }
    return all;
}

// Takes the name without its extension. The directory macro must be defined by the build as a
// string.
inline std::string FixturePath(const std::string &name)
{
    return std::string(ONDULA_TEST_DATA_DIR) + "/png/" + name + ".png";
}
