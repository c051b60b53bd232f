/*
 * Keeps short text records of finished files, so that a later run can tell whether the file at a
 * path is still the one that was recorded. A file is reduced to its size, inode and modification
 * time, stored as one line, and later compared for equality with a fresh stat. Frame lines are
 * appended to a ledger, which must be opened before anything is added, and read back into a map by
 * frame number. The clip has a record of its own with one line, replaced whole.
 */
#include "minihost/farm/ledger.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <system_error>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "minihost/platform/files.h"

namespace minihost::farm {

namespace {

// "F FRAME SIZE INODE MTIME_NS ." a line; the closing dot tells a whole
// line from one a killed task cut short.
std::string StampLine(char kind, int64_t frame, const FileStamp &s)
{
    return std::string(1, kind) + " " + std::to_string(frame) + " " + std::to_string(s.size) + " " +
           std::to_string(s.inode) + " " + std::to_string(s.mtime_ns) + " .\n";
}

// Reads the number between *at and the next space, then moves *at past that space so that calls
// can be chained along a line. An empty field, trailing text as in "12x" or a number too large for
// T fails and leaves *at where it was.
template <typename T>
bool Field(const std::string &line, std::size_t *at, T *value)
{
    const std::size_t end = line.find(' ', *at);
    if (end == std::string::npos)
        return false;
    const auto [ptr, ec] = std::from_chars(line.data() + *at, line.data() + end, *value);
    if (ec != std::errc() || ptr != line.data() + end || end == *at)
        return false;
    *at = end + 1;
    return true;
}

bool ParseStampLine(const std::string &line, char kind, int64_t *frame, FileStamp *s)
{
    if (line.size() < 4 || line[0] != kind || line[1] != ' ' ||
        line.compare(line.size() - 2, 2, " .") != 0)
        return false;
    std::size_t at = 2;
    // After four fields the position must be that of the closing dot, so an extra field fails. In
    // "F 7 100 5 999 ." the last field ends at index 13 and at becomes 14, one less than the
    // length of 15.
    return Field(line, &at, frame) && Field(line, &at, &s->size) && Field(line, &at, &s->inode) &&
           Field(line, &at, &s->mtime_ns) && at == line.size() - 1;
}

}  // namespace

bool StampOf(const std::string &path, FileStamp *stamp)
{
    struct stat info {};
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return false;
    stamp->size = static_cast<uint64_t>(info.st_size);
    stamp->inode = static_cast<uint64_t>(info.st_ino);
    // Seconds are widened before scaling: 2 s and 5 ns give 2000000005.
    stamp->mtime_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 +
                      static_cast<int64_t>(info.st_mtim.tv_nsec);
    return true;
}

FrameRecords ReadFrameRecords(const std::string &path)
{
    FrameRecords records;
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        int64_t frame = 0;
        FileStamp stamp;
        // Lines are in the order they were added, so a frame recorded twice keeps its latest
        // stamp.
        if (ParseStampLine(line, 'F', &frame, &stamp))
            records[frame] = stamp;
    }
    return records;
}

bool IsRecordedFrame(const FrameRecords &records, int64_t frame, const std::string &path)
{
    const auto at = records.find(frame);
    FileStamp now;
    return at != records.end() && StampOf(path, &now) && now == at->second;
}

FrameLedger::~FrameLedger()
{
    if (fd_ >= 0)
        close(fd_);
}

bool FrameLedger::Open(const std::string &path, Failure *failure)
{
    // Opened for reading too because the last byte is read back below; O_APPEND keeps the lines of
    // an earlier run and puts each write after them.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd_ < 0) {
        return SetFailure(failure, FailureKind::Output,
                          "cannot write " + path + ": " + std::generic_category().message(errno));
    }
    // A line a killed task left unfinished ends here, so that the next one
    // starts a line of its own.
    struct stat info {};
    if (fstat(fd_, &info) == 0 && info.st_size > 0) {
        char last = '\n';
        if (pread(fd_, &last, 1, info.st_size - 1) == 1 && last != '\n')
            (void)!write(fd_, "\n", 1);
    }
    return true;
}

void FrameLedger::Add(int64_t frame, const std::string &path)
{
    FileStamp stamp;
    if (!StampOf(path, &stamp))
        return;
    const std::string line = StampLine('F', frame, stamp);
    const std::lock_guard<std::mutex> lock(mutex_);
    // One write a line: appended whole, whatever else is in flight.
    (void)!write(fd_, line.data(), line.size());
}

bool RecordClip(const FarmRecord &record, Failure *failure)
{
    FileStamp stamp;
    if (!StampOf(record.output, &stamp)) {
        return SetFailure(failure, FailureKind::Output,
                          "the clip " + record.output + " is not there after it was written");
    }
    // There is one clip, so the frame field is a fixed 0; IsRecordedClip parses it but does not
    // compare it.
    const std::string line = StampLine('C', 0, stamp);
    return WriteWhole(record.ClipRecordPath(), line, failure);
}

bool IsRecordedClip(const FarmRecord &record)
{
    std::ifstream in(record.ClipRecordPath(), std::ios::binary);
    std::string line;
    int64_t zero = 0;
    FileStamp recorded, now;
    return std::getline(in, line) && ParseStampLine(line, 'C', &zero, &recorded) &&
           StampOf(record.output, &now) && now == recorded;
}

}  // namespace minihost::farm
