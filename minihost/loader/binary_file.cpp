/*
 * Reads whole files into memory under a size limit, writes files so that the target is replaced
 * only by complete contents, and decodes little-endian integers from a block of bytes. Small
 * helpers hide the difference between Windows, where UTF-8 paths are widened, and other systems.
 * The ByteReader methods check the range before they touch a byte and report failure by returning
 * false, leaving the output as it was.
 */
#include "minihost/loader/binary_file.h"
#include "minihost/platform/windows_text.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <memory>

#ifdef _WIN32
#include <windows.h>
#endif

namespace minihost {
namespace {

// unique_ptr does not call this for a null pointer, so a failed open needs no special case.
struct FileCloser {
    void operator()(std::FILE* file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The path as the file system takes it: UTF-8 widened on Windows.
std::filesystem::path Native(const std::string& path) {
#ifdef _WIN32
    return std::filesystem::path(Widen(path));
#else
    return std::filesystem::path(path);
#endif
}

File OpenFile(const std::string& path, const char* mode) {
#ifdef _WIN32
    // Widens character by character, which is enough because modes are plain ASCII such as "rb".
    std::wstring wide_mode(mode, mode + std::strlen(mode));
    return File(_wfopen(Widen(path).c_str(), wide_mode.c_str()));
#else
    return File(std::fopen(path.c_str(), mode));
#endif
}

bool RenameFile(const std::string& from, const std::string& to) {
#ifdef _WIN32
    // Without this flag the move fails when the target exists; rename on POSIX systems replaces it
    // anyway.
    return MoveFileExW(Widen(from).c_str(), Widen(to).c_str(),
                       MOVEFILE_REPLACE_EXISTING) != 0;
#else
    return std::rename(from.c_str(), to.c_str()) == 0;
#endif
}

void RemoveFile(const std::string& path) {
#ifdef _WIN32
    _wremove(Widen(path).c_str());
#else
    std::remove(path.c_str());
#endif
}

}  // namespace

// Keeps printable ASCII and writes each other byte as hex: a newline becomes \x0a, and a two-byte
// UTF-8 letter becomes two escapes. A backslash passes unchanged, so the result is for display and
// cannot be turned back reliably.
std::string PrintableText(const std::string& text) {
    std::string out;
    for (char c : text) {
        // char may be signed; without the cast, bytes from 0x80 up would be negative and print as
        // more than two hex digits.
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

bool ReadBinaryFile(const std::string& path, std::vector<uint8_t>* bytes,
                    std::string* error, uint64_t max_bytes) {
    // A plug-in is a regular file of known size: a device, a pipe or a file
    // past the limit is refused before anything is read.
    std::error_code ec;
    // A missing file is let through on purpose, so that the open below fails and errno supplies
    // the reason.
    const auto status = std::filesystem::status(Native(path), ec);
    if (!ec && status.type() != std::filesystem::file_type::regular &&
        status.type() != std::filesystem::file_type::not_found) {
        *error = path + ": not a regular file";
        return false;
    }
    const uintmax_t size = ec ? 0 : std::filesystem::file_size(Native(path), ec);
    if (!ec && size > max_bytes) {
        *error = path + ": larger than " + std::to_string(max_bytes >> 20) + " MB";
        return false;
    }
    File file = OpenFile(path, "rb");
    if (!file) {
        *error = path + ": " + std::strerror(errno);
        return false;
    }
    // Earlier contents are discarded only once the file is open. A failure after this point can
    // leave part of the file in *bytes.
    bytes->clear();
    uint8_t chunk[1 << 16];
    for (;;) {
        const size_t got = std::fread(chunk, 1, sizeof chunk, file.get());
        if (got > 0) {
            // The limit is checked again while reading, because the size may have been unavailable
            // or the file may have grown since.
            if (bytes->size() + got > max_bytes) {
                *error = path + ": larger than " + std::to_string(max_bytes >> 20) + " MB";
                return false;
            }
            bytes->insert(bytes->end(), chunk, chunk + got);
        }
        // A short read means the end or an error; ferror below tells which.
        if (got < sizeof chunk) break;
    }
    if (std::ferror(file.get())) {
        *error = path + ": cannot be read";
        return false;
    }
    return true;
}

// Writes to "<path>.part" and then renames it, so a failed write leaves an existing target
// untouched. The inner block closes the file before the rename.
bool WriteBinaryFile(const std::string& path, std::span<const uint8_t> bytes,
                     std::string* error) {
    const std::string temporary = path + ".part";
    {
        File file = OpenFile(temporary, "wb");
        if (!file) {
            *error = "cannot create " + temporary + ": " + std::strerror(errno);
            return false;
        }
        const bool written =
            std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
        // Closing flushes buffered data, so a full disk may show only here. release() hands the
        // file over so that FileCloser does not close it a second time.
        const bool closed = std::fclose(file.release()) == 0;
        if (!written || !closed) {
            RemoveFile(temporary);
            *error = "cannot write " + temporary;
            return false;
        }
    }
    if (!RenameFile(temporary, path)) {
        RemoveFile(temporary);
        *error = "cannot replace " + path;
        return false;
    }
    return true;
}

bool ByteReader::U8(uint64_t offset, uint8_t* value) const {
    if (!Contains(offset, 1)) return false;
    *value = bytes_[offset];
    return true;
}

// The low byte comes first: 0x34 0x12 reads as 0x1234.
bool ByteReader::U16(uint64_t offset, uint16_t* value) const {
    if (!Contains(offset, 2)) return false;
    *value = static_cast<uint16_t>(bytes_[offset] | bytes_[offset + 1] << 8);
    return true;
}

bool ByteReader::U32(uint64_t offset, uint32_t* value) const {
    if (!Contains(offset, 4)) return false;
    uint32_t v = 0;
    // Goes from the last byte to the first, so the byte at `offset` ends up lowest. This gives the
    // same value on any machine.
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes_[offset + static_cast<uint64_t>(i)];
    *value = v;
    return true;
}

bool ByteReader::U64(uint64_t offset, uint64_t* value) const {
    uint32_t low = 0, high = 0;
    // The second offset is formed only after the first four bytes proved to be in range.
    if (!U32(offset, &low) || !U32(offset + 4, &high)) return false;
    *value = static_cast<uint64_t>(high) << 32 | low;
    return true;
}

// Gives a view into the reader's bytes, not a copy, so it must not outlive them.
bool ByteReader::Slice(uint64_t offset, uint64_t length,
                       std::span<const uint8_t>* slice) const {
    if (!Contains(offset, length)) return false;
    *slice = bytes_.subspan(static_cast<size_t>(offset), static_cast<size_t>(length));
    return true;
}

}  // namespace minihost
