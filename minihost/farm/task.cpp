/*
 * Checks each farm process against the job's record before it works, so that arguments from
 * another job or range are refused. StartTask maps its frame range to a task, lists the frames
 * still to render and opens that task's ledger. StartAssemble goes through the same per-task
 * record files and goes ahead only when every frame is accounted for; FinishAssemble then records
 * the clip.
 */
#include "minihost/farm/task.h"

#include "minihost/farm/claim.h"
#include "minihost/timeline/frames.h"

namespace minihost::farm {

namespace {

bool OpenRecord(const std::string &folder, FarmRecord *record, Failure *failure)
{
    if (!ReadRecord(folder, record, failure)) {
        failure->setting = "job";
        return false;
    }
    return true;
}

}  // namespace

bool StartTask(const std::string &folder, const std::string &frames, int64_t first, int64_t last,
               TaskWork *work, Failure *failure)
{
    FarmRecord &record = work->record;
    if (!OpenRecord(folder, &record, failure))
        return false;
    const Chunks &chunks = record.chunks;
    // With frames from 1 in chunks of 24, first = 25 gives task 1. The -1 is needed because
    // division rounds towards zero: a frame just before the range would otherwise count as task 0.
    const int64_t task = first >= chunks.first ? (first - chunks.first) / chunks.chunk : -1;
    // The division also gives task 1 for frame 30, so both ends must match the task's own.
    if (frames != record.frames || task < 0 || task >= chunks.Tasks() ||
        chunks.TaskFirst(task) != first || chunks.TaskLast(task) != last) {
        *failure = {FailureKind::Usage,
                    "--frames and --output are not those of a task of the farm job in " + folder};
        return false;
    }
    work->task = task;
    // PNG frames go to the output itself: only while it is this job's.
    if (!record.assemble && !HoldsOutput(record, failure))
        return false;
    const FrameRecords done = ReadFrameRecords(record.TaskRecordPath(task));
    work->runs.clear();
    // Joins missing frames into runs: if only 3 of 1 to 6 is recorded, the runs are 1-2 and 4-6. A
    // finished task gets no runs.
    for (int64_t frame = first; frame <= last; ++frame) {
        if (IsRecordedFrame(done, frame, FramePath(frames, frame)))
            continue;
        if (!work->runs.empty() && work->runs.back().second == frame - 1)
            work->runs.back().second = frame;
        else
            work->runs.emplace_back(frame, frame);
    }
    work->ledger = std::make_shared<FrameLedger>();
    return work->ledger->Open(record.TaskRecordPath(task), failure);
}

bool StartAssemble(const std::string &folder, const std::string &output,
                   const std::string &rendered, int64_t first, int64_t last, FarmRecord *record,
                   Failure *failure)
{
    if (!OpenRecord(folder, record, failure))
        return false;
    const Chunks &chunks = record->chunks;
    if (output != record->output || rendered != record->frames || first != chunks.first ||
        last != chunks.last) {
        *failure = {FailureKind::Usage, "--output, --rendered and --frames are not those of the "
                                        "farm job in " +
                                            folder};
        return false;
    }
    if (!HoldsOutput(*record, failure))
        return false;
    // Stops at the first frame without a valid record, so a clip is never started with a gap.
    for (int64_t task = 0; task < chunks.Tasks(); ++task) {
        const FrameRecords done = ReadFrameRecords(record->TaskRecordPath(task));
        for (int64_t frame = chunks.TaskFirst(task); frame <= chunks.TaskLast(task); ++frame) {
            const std::string path = FramePath(rendered, frame);
            if (!IsRecordedFrame(done, frame, path)) {
                *failure = {FailureKind::Input,
                            path + " is not a frame this farm job's tasks rendered"};
                return false;
            }
        }
    }
    return true;
}

bool FinishAssemble(const FarmRecord &record, Failure *failure)
{
    return RecordClip(record, failure);
}

}  // namespace minihost::farm
