// Files by UTF-8 name on every system, written so that no reader ever sees
// half of one, and read from wherever a name points: a file, standard
// input, a pipe.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>

#include "minihost/platform/failure.h"
#include "minihost/platform/paths.h"

namespace minihost {

// fopen by UTF-8 name (the wide call on Windows).
std::FILE *OpenFile(const std::string &path, const char *mode);

// "-": standard input as an input, standard output as an output.
inline bool IsStandardStream(const std::string &path)
{
    return path == "-";
}

// Writes `path` through `write`. A regular file (or a new one) is written
// to a short temporary name in its folder and renamed over it only when
// complete, keeping the file's mode; a link is followed and its target
// written, the link kept; a device, a FIFO or "-" (standard output) is
// written to directly, never replaced. A file the user could not write is
// refused as it would be by the system. The temporary file is removed on
// every failure, and on SIGINT or SIGTERM once RemoveTemporariesOnInterrupt
// has been called. False with *failure (Output: "cannot write PATH: " and
// the reason, `write`'s message when it fails).
bool WriteFileAtomically(const std::string &path,
                         const std::function<bool(std::FILE *, Failure *)> &write,
                         Failure *failure);

// The temporary files above are named ".ondula-RRRRRRRR-TTTTTTTT.tmp" (and
// ".probe" for CheckOutput's), in the target's folder: R new for each file,
// T this tag of the target's own file name. Only a killed process leaves
// one behind; the tag tells whose target it was.
std::string TemporaryTag(const std::string &target_name);
// The tag of a file name (no folder) that is such a temporary file; empty
// for any other name.
std::string TemporaryTagOf(const std::string &file_name);

// A file another program writes by name (ffmpeg a clip): a short temporary
// name in the folder of the final target (links followed), moved into place
// by Commit with the replaced file's mode. Removed unless committed, and on
// an interrupt. A device or FIFO is written by its own name.
class PendingFile {
public:
    PendingFile() = default;
    ~PendingFile();
    PendingFile(const PendingFile &) = delete;
    PendingFile &operator=(const PendingFile &) = delete;

    // Both false with *failure (Output). With `keep_open` the temporary
    // file, made here, stays open (close-on-exec) for descriptor().
    bool Begin(const std::string &path, Failure *failure, bool keep_open = false);
    const std::string &temp_path() const { return temp_; }
    // POSIX: the temporary file, open for writing, after Begin with
    // `keep_open`, until CloseDescriptor; -1 on Windows and for a device or
    // FIFO written by its own name.
    int descriptor() const { return fd_; }
    void CloseDescriptor();
    bool Commit(Failure *failure);

private:
    std::string path_;
    std::string target_;
    std::string temp_;
    bool direct_ = false;
    bool committed_ = false;
    bool keep_mode_ = false;
    unsigned mode_ = 0;
    int slot_ = -1;
    int fd_ = -1;
};

// What can be checked of an output before the work: its folder is made when
// `make_folder` (and it is missing), and a file can be created there; an
// existing target is writable and not a folder. False with *failure
// (Output: "cannot write ...: reason").
bool CheckOutput(const std::string &path, bool make_folder, Failure *failure);

// True for "-", for this process's own streams by name (/dev/stdin,
// /dev/fd/N), and for a name that stands for something other than a file
// or folder: a device (/dev/null, NUL on Windows), a FIFO, a socket.
bool IsStreamOrDevice(const std::string &path);
// The name a path finally stands for, its links followed; the path itself
// when it is no link.
std::string LinkTarget(const std::string &path);

// True when both names exist and are one file (by any link or spelling).
bool SameFile(const std::string &a, const std::string &b);

// A name that can be opened and read more than once: `path` itself for a
// regular file; for standard input ("-"), a pipe, a FIFO or a device, its
// bytes read once (at most `max_bytes`) into a temporary file that goes
// with this object.
class ReadableFile {
public:
    ReadableFile() = default;
    ~ReadableFile();
    ReadableFile(const ReadableFile &) = delete;
    ReadableFile &operator=(const ReadableFile &) = delete;

    // False with *failure (Input). With `signature`, bytes read once must
    // start with it, or nothing more is read: "NAME: not a `kind`" (a device
    // such as /dev/zero is refused at its first bytes, not after gigabytes).
    bool Open(const std::string &path, Failure *failure, uint64_t max_bytes = uint64_t{1} << 32,
              const std::string &signature = {}, const std::string &kind = {});
    const std::string &path() const { return path_; }
    // Whether the bytes were copied (the name was not a regular file).
    bool copied() const { return copied_; }

private:
    std::string path_;
    bool copied_ = false;
    int slot_ = -1;
};

// Installs the handlers that remove the temporary files of writes under way
// (and stop the child processes registered below) when the program is
// interrupted (SIGINT, SIGTERM; Ctrl+C on Windows), then end it as the
// signal would. For programs; a library embedded in another leaves the
// signals to its host.
void RemoveTemporariesOnInterrupt();

// Temporary files and child processes the interrupt handlers deal with.
// Register returns a slot (or -1 when all are taken); Unregister frees it.
int RegisterTemporary(const std::string &path);
void UnregisterTemporary(int slot);
int RegisterChild(long pid);
void UnregisterChild(int slot);

}  // namespace minihost
