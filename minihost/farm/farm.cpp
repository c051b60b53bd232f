/*
 * Works out how a farm job stands by joining two sources: Slurm's rows, fetched by job name, say
 * what still runs, and the job's own records on disk say which frames and clip are finished.
 * Cancel and retry are built on that status: cancel stops the active jobs and polls until none is
 * left, while retry refuses an active job and submits the failed tasks again. Both remove
 * temporary files only after the status shows nothing active, because a running task may still be
 * writing them. The farm record is the shared state, and cancel writes it to disk before it calls
 * Slurm.
 */
#include "minihost/farm/farm.h"

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <system_error>
#include <thread>

#include "minihost/farm/claim.h"
#include "minihost/farm/ledger.h"
#include "minihost/farm/submit.h"
#include "minihost/platform/files.h"
#include "minihost/platform/paths.h"
#include "minihost/timeline/frames.h"

namespace minihost::farm {

namespace fs = std::filesystem;

namespace {

// Removes, in `folder`, the writers' temporary files whose target is one of
// the files `is_target` accepts (by the tag of its name).
int RemoveTemporaries(const fs::path &folder,
                      const std::function<bool(const std::string &tag)> &is_target)
{
    // Best effort: a folder that cannot be opened gives 0. Removal has its own error code, because
    // a failed removal stored in `ec` would end the scan at that file.
    int removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string tag = TemporaryTagOf(it->path().filename().string());
        std::error_code removing;
        if (!tag.empty() && is_target(tag) && fs::remove(it->path(), removing))
            ++removed;
    }
    return removed;
}

// The rows of the record's jobs by name: Slurm's filter gives only these,
// and each is checked again here.
bool RowsByName(const FarmRecord &record, const Slurm &slurm,
                std::map<std::string, std::vector<JobRow>> *rows, Failure *failure)
{
    // One name per submission for its task array and, for a clip, one for its assemble job. A
    // submission without tasks gets no array name.
    std::vector<std::string> names;
    for (std::size_t k = 0; k < record.attempts.size(); ++k) {
        if (!record.attempts[k].tasks.empty())
            names.push_back(SlurmJobName(record, k, false));
        if (record.assemble)
            names.push_back(SlurmJobName(record, k, true));
    }
    std::vector<JobRow> all;
    if (!slurm.Query(names, &all, failure))
        return false;
    const std::set<std::string> ours(names.begin(), names.end());
    rows->clear();
    for (const JobRow &row : all)
        if (ours.count(row.name) != 0)
            (*rows)[row.name].push_back(row);
    return true;
}

}  // namespace

bool FarmStatus::Active() const
{
    if (assemble_active)
        return true;
    for (const TaskStatus &t : tasks)
        if (t.active)
            return true;
    return false;
}

bool FindFarmFolder(const Slurm &slurm, const std::string &id, std::string *folder,
                    Failure *failure)
{
    // Goes from the Slurm id to the script's path, from there to the folder holding it, and then
    // to the record in that folder. The id inside the job's name must match the record's, since a
    // folder can have been used again for a later farm job.
    std::string script, name;
    bool known = false;
    if (!slurm.Describe(id, &script, &name, &known, failure))
        return false;
    if (!known)
        return SetFailure(failure, FailureKind::Input,
                          "Slurm does not know job " + id +
                              " (it forgets finished jobs after a while): give the farm folder "
                              "instead");
    std::string farm_id;
    const fs::path path = PathOf(script);
    const std::string file = TextOf(path.filename());
    if (!ParseSlurmJobName(name, &farm_id) || !path.is_absolute() ||
        (file != "task.sh" && file != "assemble.sh"))
        return SetFailure(failure, FailureKind::Input,
                          "job " + id + " is not a farm job of ondula (its name is " + name + ")");
    FarmRecord record;
    if (!ReadRecord(TextOf(path.parent_path()), &record, failure))
        return false;
    if (record.id != farm_id)
        return SetFailure(failure, FailureKind::Input,
                          "job " + id + " belongs to no farm job in " + record.folder +
                              " (that folder holds another one now): give the farm folder "
                              "instead");
    *folder = record.folder;
    return true;
}

bool CollectStatus(const FarmRecord &record, const Slurm &slurm, FarmStatus *status,
                   Failure *failure)
{
    std::map<std::string, std::vector<JobRow>> rows;
    if (!RowsByName(record, slurm, &rows, failure))
        return false;
    FarmStatus s;
    const Chunks &chunks = record.chunks;
    // Each task's latest submission.
    std::map<int64_t, std::size_t> latest;
    // Submissions are walked oldest first, so a later one overwrites: if the first holds tasks 0
    // to 3 and the second only task 2, latest[2] is 1 and the others stay 0.
    for (std::size_t k = 0; k < record.attempts.size(); ++k)
        for (int64_t t : record.attempts[k].tasks)
            latest[t] = k;
    // The task rows of each submission, by task.
    std::vector<std::map<int64_t, JobRow>> task_rows(record.attempts.size());
    // Rows with a negative task number stand for no single task and are skipped. If a task has
    // several rows, the last one wins.
    for (std::size_t k = 0; k < record.attempts.size(); ++k)
        for (const JobRow &row : rows[SlurmJobName(record, k, false)])
            if (row.task >= 0)
                task_rows[k][row.task] = row;
    for (int64_t task = 0; task < chunks.Tasks(); ++task) {
        TaskStatus t;
        t.task = task;
        t.first = chunks.TaskFirst(task);
        t.last = chunks.TaskLast(task);
        t.state = "NOT SUBMITTED";
        t.job = "-";
        const auto at = latest.find(task);
        if (at != latest.end()) {
            // Holds until a row is found. The array id kept in the record still gives the job and
            // log names when Slurm returns no row.
            t.state = "FORGOTTEN";
            std::string array = record.attempts[at->second].array_job;
            const auto row = task_rows[at->second].find(task);
            if (row != task_rows[at->second].end()) {
                array = row->second.array_job;
                t.state = row->second.state;
                t.reason = row->second.reason;
                t.active = IsActiveState(t.state);
            }
            if (!array.empty()) {
                // Array 812 and task 3 give "812_3", and the log "task-812_3.log".
                t.job = array + "_" + std::to_string(task);
                t.log = record.LogFolder() + "/task-" + t.job + ".log";
            }
        }
        // The record belongs to the task, not to a submission, so frames finished in an earlier
        // attempt still count after a retry.
        const FrameRecords done = ReadFrameRecords(record.TaskRecordPath(task));
        // Frames not done yet are listed as missing only once the task is inactive; while it runs
        // they are merely pending. A task that was never submitted is inactive too, so its
        // unrecorded frames make it failed.
        for (int64_t frame = t.first; frame <= t.last; ++frame) {
            if (IsRecordedFrame(done, frame, FramePath(record.frames, frame)))
                ++t.frames_done;
            else if (!t.active)
                t.missing.push_back(frame);
        }
        t.failed = !t.active && !t.missing.empty();
        s.frames_done += t.frames_done;
        s.tasks.push_back(t);
    }
    // Both ends are included: frames 10 to 19 make 10.
    s.frames_total = chunks.last - chunks.first + 1;

    if (record.assemble && !record.attempts.empty()) {
        // Only the newest submission's assemble job is reported, even if an older one still has
        // rows.
        const std::size_t k = record.attempts.size() - 1;
        const auto &assemble_rows = rows[SlurmJobName(record, k, true)];
        s.assemble_job = record.attempts[k].assemble_job;
        s.assemble_state = "FORGOTTEN";
        if (!assemble_rows.empty()) {
            const JobRow &row = assemble_rows.front();
            s.assemble_job = row.id;
            s.assemble_state = row.state;
            s.assemble_reason = row.reason;
            s.assemble_active = IsActiveState(row.state);
        }
        if (!s.assemble_job.empty())
            s.assemble_log = record.LogFolder() + "/assemble-" + s.assemble_job + ".log";
        else
            s.assemble_job = "-";
        s.clip_done = IsRecordedClip(record);
    }
    bool tasks_ok = true;
    for (const TaskStatus &t : s.tasks)
        tasks_ok = tasks_ok && !t.active && !t.failed;
    // The order matters. Anything active means running, even after a cancel; and a cancelled job
    // whose work was all finished anyway reads as done. With every frame recorded but the clip
    // missing, the state is failed, or cancelled if that was asked for.
    if (s.Active())
        s.state = "running";
    else if (tasks_ok && (!record.assemble || s.clip_done))
        s.state = "done";
    else if (record.cancelled)
        s.state = "cancelled";
    else
        s.state = "failed";
    *status = std::move(s);
    return true;
}

int RemovePartialFiles(const FarmRecord &record)
{
    // Call this only when none of the job's tasks run: files are chosen by the name of their
    // target, with no check on whether a writer still has them open.
    int removed = 0;
    // The frames' folder: the tags of the temporary files there, matched
    // against the names of this job's frames.
    const fs::path frames_folder =
        PathOf(FramePath(record.frames, record.chunks.first)).parent_path();
    // The folder is read once for its tags, then the frame names are matched against them.
    // Matching stops early when no tag is left, so a clean folder costs no pass over the frames.
    // The first frame's folder is taken as the folder of them all.
    std::set<std::string> tags;
    std::error_code ec;
    for (fs::directory_iterator it(frames_folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string tag = TemporaryTagOf(it->path().filename().string());
        if (!tag.empty())
            tags.insert(tag);
    }
    std::set<std::string> ours;
    for (int64_t frame = record.chunks.first; frame <= record.chunks.last && !tags.empty();
         ++frame) {
        const std::string tag =
            TemporaryTag(TextOf(PathOf(FramePath(record.frames, frame)).filename()));
        if (tags.erase(tag) != 0)
            ours.insert(tag);
    }
    removed += RemoveTemporaries(frames_folder,
                                 [&ours](const std::string &tag) { return ours.count(tag) != 0; });
    // The clip's, beside the file it becomes (a link's target).
    if (record.assemble) {
        const fs::path clip = PathOf(LinkTarget(record.output));
        const std::string tag = TemporaryTag(TextOf(clip.filename()));
        removed += RemoveTemporaries(clip.parent_path(),
                                     [&tag](const std::string &t) { return t == tag; });
    }
    // The record's own, and the clip record's.
    const std::string record_tag = TemporaryTag("farm.job");
    removed += RemoveTemporaries(PathOf(record.folder),
                                 [&](const std::string &t) { return t == record_tag; });
    const std::string clip_tag = TemporaryTag("clip");
    removed += RemoveTemporaries(PathOf(record.RecordsFolder()),
                                 [&](const std::string &t) { return t == clip_tag; });
    return removed;
}

bool CancelJob(FarmRecord *record, const Slurm &slurm, CancelResult *result, Failure *failure)
{
    std::map<std::string, std::vector<JobRow>> rows;
    if (!RowsByName(*record, slurm, &rows, failure))
        return false;
    // The ids of this job's own rows that still run: an id in the record
    // may have been given to another job since.
    std::set<std::string> ids;
    for (const auto &[name, list] : rows)
        for (const JobRow &row : list)
            if (IsActiveState(row.state))
                ids.insert(row.array_job);
    result->was_active = !ids.empty();
    if (result->was_active) {
        // Saved before Slurm is called: if the record cannot be written, nothing is cancelled. A
        // job with nothing active is not marked, but its partial files are still removed below.
        record->cancelled = true;
        if (!WriteRecord(*record, failure) ||
            !slurm.Cancel(std::vector<std::string>(ids.begin(), ids.end()), failure))
            return false;
    }
    // Until nothing runs: a task being stopped may still be writing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (true) {
        if (!CollectStatus(*record, slurm, &result->status, failure))
            return false;
        if (!result->status.Active())
            break;
        // Tested after the status, so at least one look is always taken. On timeout the partial
        // files stay, since a task may still be writing them.
        if (std::chrono::steady_clock::now() > deadline)
            return SetFailure(failure, FailureKind::Input,
                              "cancelled, but tasks still run after 120 s: see ondula farm status");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    result->removed = RemovePartialFiles(*record);
    return CollectStatus(*record, slurm, &result->status, failure);
}

bool RetryJob(FarmRecord *record, const Slurm &slurm, RetryResult *result, Failure *failure)
{
    FarmStatus status;
    if (!CollectStatus(*record, slurm, &status, failure))
        return false;
    if (status.Active())
        return SetFailure(failure, FailureKind::Usage,
                          "the farm job still runs: retry once it has ended (or cancel it)");
    if (status.state == "done") {
        result->nothing_to_do = true;
        return true;
    }
    // Must come before the removal: temporary files are matched by target name alone, so those of
    // another job that now holds this output could be deleted.
    if (!HoldsOutput(*record, failure))
        return false;
    RemovePartialFiles(*record);
    result->tasks.clear();
    result->frames = 0;
    // The list can end up empty when only the clip is missing. For a failed task with 12 frames of
    // which 9 are recorded, 3 are added to the count.
    for (const TaskStatus &t : status.tasks)
        if (t.failed) {
            result->tasks.push_back(t.task);
            result->frames += static_cast<int64_t>(t.missing.size());
        }
    bool left_running = false;
    return SubmitAttempt(slurm, record, result->tasks, &result->attempt, &left_running, failure);
}

}  // namespace minihost::farm
