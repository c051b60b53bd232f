// Bounds-checked reading of a binary file's bytes: every offset and length is
// checked before it is used, so a truncated or hostile file gives a failure
// text, never a read outside the buffer.
#ifndef MINIHOST_LOADER_BINARY_FILE_H
#define MINIHOST_LOADER_BINARY_FILE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "minihost/platform/failure.h"

namespace minihost {

// Reads a whole file. Files above max_bytes are refused rather than read.
bool ReadBinaryFile(const std::string &path, std::vector<uint8_t> *bytes, Failure *failure,
                    uint64_t max_bytes = 512u << 20);

// Writes a whole file through a temporary beside it, so that a failed write
// leaves no half-written file.
bool WriteBinaryFile(const std::string &path, std::span<const uint8_t> bytes, Failure *failure);

// Text taken from a file, fit for a one-line message: bytes outside
// printable ASCII become \xNN.
std::string PrintableText(const std::string &text);

// Little-endian reads; false when [offset, offset + width) is not inside.
class ByteReader {
public:
    explicit ByteReader(std::span<const uint8_t> bytes) : bytes_(bytes) {}

    size_t size() const { return bytes_.size(); }
    std::span<const uint8_t> bytes() const { return bytes_; }

    bool Contains(uint64_t offset, uint64_t length) const
    {
        return offset <= bytes_.size() && length <= bytes_.size() - offset;
    }
    bool U8(uint64_t offset, uint8_t *value) const;
    bool U16(uint64_t offset, uint16_t *value) const;
    bool U32(uint64_t offset, uint32_t *value) const;
    bool U64(uint64_t offset, uint64_t *value) const;
    // The sub-range, or false when it is not wholly inside.
    bool Slice(uint64_t offset, uint64_t length, std::span<const uint8_t> *slice) const;

private:
    std::span<const uint8_t> bytes_;
};

}  // namespace minihost

#endif
