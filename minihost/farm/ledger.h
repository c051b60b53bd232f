// What a farm job's own tasks and assemble job record of their work: every
// frame a task has written and the clip the assemble job has. A file counts
// as this job's only while it is the very file recorded, its size, time and
// inode unchanged: a frame that merely exists at the output, or a clip left
// there by another job, does not. The writers rename a file into place only
// once it is whole, so a recorded file needs no decoding to be trusted.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

#include "minihost/farm/record.h"

namespace minihost::farm {

struct FileStamp {
    uint64_t size = 0;
    uint64_t inode = 0;
    int64_t mtime_ns = 0;
    bool operator==(const FileStamp &) const = default;
};

// The stamp of a regular file; false when there is none.
bool StampOf(const std::string &path, FileStamp *stamp);

// The frames a task has recorded: frame number -> the stamp its file had.
using FrameRecords = std::map<int64_t, FileStamp>;
// A task's records (none when the task has not written any). A line cut
// short by a killed task is left out: its frame is rendered again.
FrameRecords ReadFrameRecords(const std::string &path);
// Whether `frame`'s file at `path` is the one recorded for it.
bool IsRecordedFrame(const FrameRecords &records, int64_t frame, const std::string &path);

// A task's record, open for adding to while it renders.
class FrameLedger {
public:
    FrameLedger() = default;
    ~FrameLedger();
    FrameLedger(const FrameLedger &) = delete;
    FrameLedger &operator=(const FrameLedger &) = delete;

    bool Open(const std::string &path, Failure *failure);
    // Records the file at `path` as frame `frame`, from any thread. A frame
    // that cannot be recorded is only rendered again by a retry.
    void Add(int64_t frame, const std::string &path);

private:
    std::mutex mutex_;
    int fd_ = -1;
};

// The assemble job's record of the clip it has written.
bool RecordClip(const FarmRecord &record, Failure *failure);
// Whether the clip at the output is the one this job's assemble job wrote.
bool IsRecordedClip(const FarmRecord &record);

}  // namespace minihost::farm
