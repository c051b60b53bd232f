/*
 * Reads whole files into memory under a size limit, writes them back through an atomic replace,
 * and decodes little-endian integers from a span of bytes. ReadBinaryFile fills a vector that the
 * ELF and PE parsers then view through ByteReader. The reader's methods ask Contains before they
 * touch a byte and leave the output as it was when they return false. The file functions report
 * through a Failure and name the path in refusals of input; PrintableText makes bytes taken from a
 * file fit for such messages.
 */
#include "minihost/loader/binary_file.h"
#include "minihost/platform/files.h"
#include "minihost/platform/paths.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

namespace minihost {
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::filesystem::path Native(const std::string &path)
{
    return PathOf(path);
}

File OpenBinary(const std::string &path, const char *mode)
{
    return File(OpenFile(path, mode));
}

}  // namespace

// The test needs the unsigned value, as char may be signed: byte 0xe9 becomes \xe9 and a tab \x09.
// A backslash passes unchanged, so the text cannot be turned back into the original bytes.
std::string PrintableText(const std::string &text)
{
    std::string out;
    for (char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02x", u);
            out += escaped;
        }
    }
    return out;
}

bool ReadBinaryFile(const std::string &path, std::vector<uint8_t> *bytes, Failure *failure,
                    uint64_t max_bytes)
{
    // A plug-in is a regular file of known size: a device, a pipe or a file
    // past the limit is refused before anything is read.
    std::error_code ec;
    const auto status = std::filesystem::status(Native(path), ec);
    // A missing file passes this test so that the open below fails and gives the system's own
    // reason.
    if (!ec && status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::not_found) {
        return SetFailure(failure, FailureKind::Plugin, path + ": not a regular file");
    }
    // Where the status or the size cannot be had, the open and the counted reading below decide
    // instead.
    const uintmax_t size = ec ? 0 : std::filesystem::file_size(Native(path), ec);
    if (!ec && size > max_bytes) {
        return SetFailure(failure, FailureKind::Plugin,
                          path + ": larger than " + std::to_string(max_bytes >> 20) + " MB");
    }
    File file = OpenBinary(path, "rb");
    if (!file) {
        return SetFailure(failure, FailureKind::Plugin, path + ": " + std::strerror(errno));
    }
    bytes->clear();
    uint8_t chunk[1 << 16];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got > 0) {
            // The limit is tested again on the bytes really read, as the file can grow after its
            // size was taken, or the size may be unknown.
            if (bytes->size() + got > max_bytes) {
                return SetFailure(failure, FailureKind::Plugin,
                                  path + ": larger than " + std::to_string(max_bytes >> 20) +
                                      " MB");
            }
            bytes->insert(bytes->end(), chunk, chunk + got);
        }
        if (got < sizeof chunk)
            break;
    }
    // A short read means the end or an error, and only ferror tells which. After a failure *bytes
    // can hold part of the file.
    if (std::ferror(file.get())) {
        return SetFailure(failure, FailureKind::Plugin, path + ": cannot be read");
    }
    return true;
}

bool WriteBinaryFile(const std::string &path, std::span<const uint8_t> bytes, Failure *failure)
{
    return WriteFileAtomically(
        path,
        [&](std::FILE *file, Failure *why) {
            return std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size() ||
                   SetFailure(why, FailureKind::Output, std::strerror(errno));
        },
        failure);
}

bool ByteReader::U8(uint64_t offset, uint8_t *value) const
{
    if (!Contains(offset, 1))
        return false;
    *value = bytes_[static_cast<size_t>(offset)];
    return true;
}

bool ByteReader::U16(uint64_t offset, uint16_t *value) const
{
    if (!Contains(offset, 2))
        return false;
    *value = static_cast<uint16_t>(bytes_[static_cast<size_t>(offset)] |
                                   bytes_[static_cast<size_t>(offset) + 1] << 8);
    return true;
}

bool ByteReader::U32(uint64_t offset, uint32_t *value) const
{
    if (!Contains(offset, 4))
        return false;
    uint32_t v = 0;
    const size_t at = static_cast<size_t>(offset);  // within the bytes, so within size_t
    // From the highest byte down: 78 56 34 12 gives 0x12345678.
    for (int i = 3; i >= 0; --i)
        v = v << 8 | bytes_[at + static_cast<size_t>(i)];
    *value = v;
    return true;
}

bool ByteReader::U64(uint64_t offset, uint64_t *value) const
{
    uint32_t low = 0, high = 0;
    // The second offset cannot wrap, because the first read has shown that offset + 4 is within
    // the bytes.
    if (!U32(offset, &low) || !U32(offset + 4, &high))
        return false;
    *value = static_cast<uint64_t>(high) << 32 | low;
    return true;
}

// The slice is a view, not a copy, and lasts no longer than the bytes under it. An empty slice at
// the very end is allowed.
bool ByteReader::Slice(uint64_t offset, uint64_t length, std::span<const uint8_t> *slice) const
{
    if (!Contains(offset, length))
        return false;
    *slice = bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
    return true;
}

}  // namespace minihost
