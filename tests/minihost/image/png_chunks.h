// The chunks of a PNG file by type, each one's data in file order, for tests
// that look at what a writer put in a file beside the pixels.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

inline std::map<std::string, std::vector<std::string>> PngChunks(const std::string &file)
{
    std::map<std::string, std::vector<std::string>> chunks;
    std::size_t at = 8;  // past the signature
    while (at + 12 <= file.size()) {
        const auto byte = [&](std::size_t i) { return uint32_t(uint8_t(file[at + i])); };
        const uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (length > file.size() - at - 12)
            break;
        chunks[file.substr(at + 4, 4)].push_back(file.substr(at + 8, length));
        at += 12 + std::size_t(length);
    }
    return chunks;
}

// The colour chunks, which every output carries as its input had them.
inline const char *const kPngColourChunks[] = {"gAMA", "cHRM", "sRGB", "iCCP", "sBIT"};

// One chunk as a file holds it: length, type, data and CRC.
inline std::string PngChunk(const std::string &type, const std::string &data)
{
    std::string out;
    for (int i = 0; i < 4; ++i)
        out += char(uint8_t(data.size() >> (24 - 8 * i)));
    out += type + data;
    uint32_t crc = 0xFFFFFFFFu;
    for (std::size_t i = 4; i < out.size(); ++i) {
        crc ^= uint8_t(out[i]);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    crc ^= 0xFFFFFFFFu;
    for (int i = 0; i < 4; ++i)
        out += char(uint8_t(crc >> (24 - 8 * i)));
    return out;
}

// `file` with `chunks` put right after its IHDR.
inline std::string WithChunksAfterHeader(const std::string &file, const std::string &chunks)
{
    return file.substr(0, 33) + chunks + file.substr(33);
}
