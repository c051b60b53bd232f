// Helpers of the PNG tests: a scratch folder, file bytes, expected pixels.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "minihost/image/image.h"
#include "png_fixtures.h"

// A fresh folder per test, removed afterwards.
class ScratchDir {
public:
    // create_directories accepts a folder that already exists, so the two random draws in the name
    // are what keeps runs sharing the temp folder apart.
    ScratchDir()
    {
        std::random_device device;
        path_ = std::filesystem::temp_directory_path() /
                ("ondula_png_" + std::to_string(device()) + "_" + std::to_string(device()));
        std::filesystem::create_directories(path_);
    }
    ~ScratchDir()
    {
        // With ec a failed removal is not thrown; an exception leaving a destructor would end the
        // whole test program.
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(const std::string &name) const { return (path_ / name).string(); }
    // Bare names from one level, folders included. The iteration order is unspecified, so a list
    // of several names needs sorting before it is compared.
    std::vector<std::string> Entries() const
    {
        std::vector<std::string> names;
        for (const auto &e : std::filesystem::directory_iterator(path_))
            names.push_back(e.path().filename().string());
        return names;
    }

private:
    std::filesystem::path path_;
};

// A file that cannot be opened gives an empty vector: the stream iterator equals the end iterator
// at once.
inline std::vector<uint8_t> FileBytes(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void PutBytes(const std::string &path, const std::vector<uint8_t> &bytes)
{
    // Opening truncates, so a test can put one damaged file after another under the same name.
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

// round(c * a / max), computed apart from the code under test.
inline uint32_t Premultiplied(uint32_t c, uint32_t a, uint32_t max)
{
    // For c 200, a 128, max 255: 25600 / 255 = 100.39, plus 0.5 is 100.89, so 100. An odd max such
    // as 255 or 65535 never gives an exact half.
    return static_cast<uint32_t>(std::floor(double(c) * double(a) / double(max) + 0.5));
}

// Every pixel of `image` against the fixture's formula; reports the first
// few differences.
inline void ExpectFixturePixels(const minihost::Image &image, const PngFixture &f)
{
    // A fatal check returns from this helper, not from the calling test. These come before the
    // loops, which index rows by the fixture's size and depth.
    ASSERT_EQ(image.width(), int32_t(kFixtureWidth));
    ASSERT_EQ(image.height(), int32_t(kFixtureHeight));
    ASSERT_EQ(image.depth(), f.depth);
    const uint32_t max = f.depth == 16 ? 65535 : 255;
    int reported = 0;
    for (uint32_t y = 0; y < kFixtureHeight; ++y) {
        for (uint32_t x = 0; x < kFixtureWidth; ++x) {
            const StraightRgba s = f.pixel(x, y);
            const uint32_t want[4] = {s.a, Premultiplied(s.r, s.a, max),
                                      Premultiplied(s.g, s.a, max), Premultiplied(s.b, s.a, max)};
            uint32_t got[4];
            if (f.depth == 16) {
                const Pixel16 p = image.row16(int32_t(y))[x];
                got[0] = p.alpha, got[1] = p.red, got[2] = p.green, got[3] = p.blue;
            } else {
                const Pixel8 p = image.row8(int32_t(y))[x];
                got[0] = p.alpha, got[1] = p.red, got[2] = p.green, got[3] = p.blue;
            }
            for (int k = 0; k < 4; ++k) {
                // The counter moves on mismatches alone and counts channels, not pixels.
                if (got[k] != want[k] && reported++ < 5)
                    ADD_FAILURE() << f.name << " pixel (" << x << ", " << y << ") channel " << k
                                  << ": got " << got[k] << ", want " << want[k];
            }
        }
    }
}

// A premultiplied image with every kind of pixel: random colour under every
// alpha, including 0 and full.
inline minihost::Image RandomPremultiplied(int32_t w, int32_t h, int depth, uint32_t seed)
{
    minihost::Image image(w, h, depth);
    std::mt19937 rng(seed);
    const uint32_t max = depth == 16 ? 65535 : 255;
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // 7919 is odd and max + 1 a power of two, so 256 pixels in a row take each 8-bit alpha
            // once; at 16 bits that needs 65536 pixels.
            const uint32_t a = (uint32_t(x + y * w) * 7919u) % (max + 1);
            // Colour stays at or below alpha, as premultiplied pixels require; alpha 0 leaves 0 as
            // the one choice.
            const auto c = [&] { return a == 0 ? 0u : rng() % (a + 1); };
            if (depth == 16)
                image.row16(y)[x] =
                    Pixel16{uint16_t(a), uint16_t(c()), uint16_t(c()), uint16_t(c())};
            else
                image.row8(y)[x] = Pixel8{uint8_t(a), uint8_t(c()), uint8_t(c()), uint8_t(c())};
        }
    }
    return image;
}

struct BadFile {
    const char *name;
    // Takes its bytes by value, so the caller's good file survives for the next case.
    std::function<std::vector<uint8_t>(std::vector<uint8_t>)> make;
    const char *message;  // part of the one-line error
};

inline std::vector<BadFile> BadFiles()
{
    return {
        {"empty", [](std::vector<uint8_t>) { return std::vector<uint8_t>{}; }, "not a PNG file"},
        {"text",
         [](std::vector<uint8_t>) { return std::vector<uint8_t>{'h', 'e', 'l', 'l', 'o', '\n'}; },
         "not a PNG file"},
        {"signature only",
         [](std::vector<uint8_t> b) {
             b.resize(8);
             return b;
         },
         "truncated"},
        {"cut in the header",
         [](std::vector<uint8_t> b) {
             b.resize(20);
             return b;
         },
         "truncated"},
        {"cut in the data",
         [](std::vector<uint8_t> b) {
             b.erase(b.begin() + std::ptrdiff_t(b.size() / 2), b.end());
             return b;
         },
         "truncated"},
        {"no IEND",
         [](std::vector<uint8_t> b) {
             // IEND carries no data: 4 bytes of length, 4 of type and 4 of CRC.
             b.erase(b.end() - 12, b.end());
             return b;
         },
         "truncated"},
        {"IHDR CRC",
         [](std::vector<uint8_t> b) {
             // The first CRC byte of IHDR: 8 of signature, 8 of length and type, 13 of data.
             b[29] ^= 1;
             return b;
         },
         "corrupt PNG data"},
        {"IDAT CRC",
         [](std::vector<uint8_t> b) {
             // IEND fills the last 12 bytes, so this is the final CRC byte of the chunk before it.
             b[b.size() - 13] ^= 0x40;
             return b;
         },
         "corrupt PNG data"},
        {"bad colour type",
         [](std::vector<uint8_t> b) {
             // The colour type lies 9 bytes into the IHDR data, which starts at 16. The CRC is not
             // made again, so it no longer matches either.
             b[25] = 5;
             return b;
         },
         "corrupt PNG data"},
    };
}
