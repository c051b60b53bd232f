// The PNG writer's image data as the page writes it: png_deflate.cpp built
// over the page's zlib subset, natively. Strips of stored blocks, each a
// raw stream, join into one zlib stream whose checksum is the strips'
// combined: our inflate (which checks it) gives back the filtered rows,
// and undoing the filters gives back the image, on one thread or several.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "minihost/image/png_deflate.h"
#include "zlib.h"

namespace {

std::vector<uint8_t> InflateAll(const std::vector<uint8_t> &stream, int *rc)
{
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    std::vector<uint8_t> out, buffer(1 << 16);
    zs.next_in = const_cast<Bytef *>(stream.data());
    zs.avail_in = static_cast<uInt>(stream.size());
    do {
        zs.next_out = buffer.data();
        zs.avail_out = static_cast<uInt>(buffer.size());
        *rc = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buffer.begin(),
                   buffer.begin() + static_cast<std::ptrdiff_t>(buffer.size() - zs.avail_out));
    } while (*rc == Z_OK);
    inflateEnd(&zs);
    return out;
}

// The rows of a PNG's image data with their filters undone.
std::vector<uint8_t> Unfilter(const std::vector<uint8_t> &data, std::size_t row_bytes,
                              std::size_t bpp)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> up(row_bytes, 0);
    for (std::size_t at = 0; at + row_bytes + 1 <= data.size(); at += row_bytes + 1) {
        std::vector<uint8_t> row(data.begin() + static_cast<std::ptrdiff_t>(at + 1),
                                 data.begin() + static_cast<std::ptrdiff_t>(at + 1 + row_bytes));
        for (std::size_t i = 0; i < row_bytes; ++i) {
            const int a = i >= bpp ? row[i - bpp] : 0, b = up[i], c = i >= bpp ? up[i - bpp] : 0;
            int p = 0;
            switch (data[at]) {
            case 1:
                p = a;
                break;
            case 2:
                p = b;
                break;
            case 3:
                p = (a + b) / 2;
                break;
            case 4: {
                const int q = a + b - c, pa = std::abs(q - a), pb = std::abs(q - b),
                          pc = std::abs(q - c);
                p = pa <= pb && pa <= pc ? a : (pb <= pc ? b : c);
                break;
            }
            default:
                break;
            }
            row[i] = static_cast<uint8_t>(row[i] + p);
        }
        out.insert(out.end(), row.begin(), row.end());
        up = row;
    }
    return out;
}

TEST(PageDeflate, ChecksumsOfPiecesCombineIntoTheWholes)
{
    std::vector<uint8_t> bytes(200000);
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>((i * 2654435761u) >> 13);
    const uLong whole = adler32(1, bytes.data(), static_cast<uInt>(bytes.size()));
    for (const std::size_t split :
         {std::size_t{0}, std::size_t{1}, std::size_t{65521}, std::size_t{100000}, bytes.size()}) {
        const uLong first = adler32(1, bytes.data(), static_cast<uInt>(split));
        const uLong second =
            adler32(1, bytes.data() + split, static_cast<uInt>(bytes.size() - split));
        EXPECT_EQ(adler32_combine(first, second, static_cast<z_off_t>(bytes.size() - split)), whole)
            << "split at " << split;
    }
    // Adler-32's own example.
    const char text[] = "Wikipedia";
    EXPECT_EQ(adler32(1, reinterpret_cast<const Bytef *>(text), 9), 0x11E60398u);
}

TEST(PageDeflate, StripsJoinIntoOneStreamOfTheImage)
{
    // Rows of 8000 bytes: a strip holds about 131, so 300 rows are three.
    const int32_t height = 300;
    const std::size_t row_bytes = 8000, bpp = 4;
    std::vector<uint8_t> rgba(row_bytes * height);
    uint32_t x = 7;
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        x = x * 1103515245u + 12345u;
        rgba[i] = static_cast<uint8_t>(i % 7 == 0 ? x >> 24 : (i / row_bytes + i % 97));
    }
    for (const unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(testing::Message() << threads << " threads");
        minihost::png_files::PngWriteOptions options;
        options.threads = threads;
        std::vector<uint8_t> stream;
        minihost::Failure failure;
        ASSERT_TRUE(minihost::png_files::DeflateImageData(rgba.data(), row_bytes, height, bpp,
                                                          options, &stream, &failure))
            << failure.message;
        int rc = Z_OK;
        const std::vector<uint8_t> filtered = InflateAll(stream, &rc);
        ASSERT_EQ(rc, Z_STREAM_END);
        ASSERT_EQ(filtered.size(), (row_bytes + 1) * height);
        EXPECT_TRUE(Unfilter(filtered, row_bytes, bpp) == rgba);
    }
}

}  // namespace
