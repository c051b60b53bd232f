// PNG files built byte by byte, for fixtures no encoder of ours would
// write: images that claim more than they hold, straight colour under low
// alpha, huge images of few bytes.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace minihost::e2e {

using Bytes = std::vector<uint8_t>;

inline void Put32(Bytes *b, uint32_t v)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        b->push_back(static_cast<uint8_t>(v >> shift));
}

inline uint32_t Crc32(const uint8_t *data, std::size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

inline void Chunk(Bytes *png, const char *type, const Bytes &data)
{
    Put32(png, static_cast<uint32_t>(data.size()));
    const std::size_t start = png->size();
    png->insert(png->end(), type, type + 4);
    png->insert(png->end(), data.begin(), data.end());
    Put32(png, Crc32(png->data() + start, png->size() - start));
}

inline Bytes PngStart(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type)
{
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    Bytes ihdr;
    Put32(&ihdr, width);
    Put32(&ihdr, height);
    ihdr.insert(ihdr.end(), {bit_depth, colour_type, 0, 0, 0});
    Chunk(&png, "IHDR", ihdr);
    return png;
}

// A complete PNG whose image data is `row(y, bytes)` for every row, each
// without its filter byte (filter 0 is added), deflated as a stream.
template <typename RowFn>
Bytes PngOfRows(uint32_t width, uint32_t height, uint8_t bit_depth, uint8_t colour_type,
                std::size_t row_bytes, RowFn row)
{
    Bytes png = PngStart(width, height, bit_depth, colour_type);
    z_stream z{};
    deflateInit(&z, Z_BEST_COMPRESSION);
    Bytes line(row_bytes + 1), idat, out(1 << 16);
    for (uint32_t y = 0; y < height; ++y) {
        line[0] = 0;
        row(y, line.data() + 1);
        z.next_in = line.data();
        z.avail_in = static_cast<uInt>(line.size());
        const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
        int status = Z_OK;
        do {
            z.next_out = out.data();
            z.avail_out = static_cast<uInt>(out.size());
            status = deflate(&z, flush);
            idat.insert(idat.end(), out.data(), out.data() + (out.size() - z.avail_out));
        } while (z.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
    }
    deflateEnd(&z);
    Chunk(&png, "IDAT", idat);
    Chunk(&png, "IEND", {});
    return png;
}

inline bool WriteFileBytes(const std::string &path, const Bytes &bytes)
{
    std::FILE *file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return false;
    const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    return std::fclose(file) == 0 && ok;
}

}  // namespace minihost::e2e
