/*
 * Works out how a farm job stands from the record of what was submitted, Slurm's rows for those
 * jobs and the frames on disk. FindFarmFolder leads from a Slurm job id to the farm folder;
 * CollectStatus fills in the tasks first, then the assemble job, and derives the overall state
 * from both. RemovePartialFiles recognises temporary files by name alone, so it has to wait until
 * the jobs have stopped: the file of a running job matches just the same.
 */
#include "minihost/farm/farm.h"

#include <cctype>
#include <filesystem>
#include <map>
#include <set>
#include <system_error>

#include <unistd.h>

#include "minihost/jobs/animation.h"
#include "minihost/platform/paths.h"
#include "minihost/timeline/frames.h"

namespace minihost::farm {

namespace fs = std::filesystem;

namespace {

bool EndsWith(const std::string &text, const std::string &tail)
{
    // The size test comes first because the subtraction would wrap around for a text shorter than
    // the tail.
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

// "NAME.<16 hex digits>.tmp", the name a PNG frame is written under first.
bool IsFrameTemp(const std::string &name, const std::set<std::string> &frames)
{
    // A dot, 16 digits and .tmp make 21 characters. In f.png.0123456789abcdef.tmp the dot is at
    // index 5 and the digits at 6 to 21, and f.png has to be one of the given frames.
    const std::size_t tail = 1 + 16 + 4;
    if (name.size() <= tail || !EndsWith(name, ".tmp") || name[name.size() - tail] != '.')
        return false;
    for (std::size_t i = name.size() - tail + 1; i < name.size() - 4; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(name[i])))
            return false;
    return frames.count(name.substr(0, name.size() - tail)) != 0;
}

// "CLIP.<process id>.part", the name a clip is encoded under first.
bool IsClipTemp(const std::string &name, const std::string &clip)
{
    // The 6 is the dot after the clip's name plus .part, and the <= asks for at least one digit
    // between them: out.mp4.1234.part matches, out.mp4..part does not.
    if (name.size() <= clip.size() + 6 || name.compare(0, clip.size() + 1, clip + ".") != 0 ||
        !EndsWith(name, ".part"))
        return false;
    for (std::size_t i = clip.size() + 1; i < name.size() - 5; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}

}  // namespace

// Reads the active flags and not the state text, so CollectStatus can call it before state is set.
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
                    std::string *error)
{
    std::vector<JobRow> rows;
    bool known = false;
    if (!slurm.Query(id, &rows, &known, error))
        return false;
    if (!known) {
        *error = "Slurm does not know job " + id +
                 " (it forgets finished jobs after a while): give the farm folder instead";
        return false;
    }
    const JobRow &row = rows.front();
    if (row.uid != static_cast<long>(getuid())) {
        *error = "job " + id + " is not yours";
        return false;
    }
    const fs::path script(row.command);
    const std::string name = script.filename().string();
    // The folder is taken as the script's parent, so /data/run/task.sh gives /data/run. A relative
    // path is refused because it would not say which folder is meant.
    if (!script.is_absolute() || (name != "task.sh" && name != "assemble.sh")) {
        *error = "job " + id + " is not a farm job of ondula (its script is " + row.command + ")";
        return false;
    }
    *folder = script.parent_path().string();
    return true;
}

bool CollectStatus(const FarmRecord &record, const Slurm &slurm, FarmStatus *status,
                   std::string *error, bool decode)
{
    FarmStatus s;
    const Chunks &chunks = record.chunks;
    // Each task's latest submission.
    std::map<int64_t, std::string> latest;
    // Later attempts overwrite earlier ones, so the record has to list them oldest first. A task
    // sent in job 100 and again in job 120 ends up with 120.
    for (const Attempt &a : record.attempts)
        for (int64_t t : a.tasks)
            latest[t] = a.array_job;
    std::map<std::string, std::map<int64_t, JobRow>> rows_of;
    for (const Attempt &a : record.attempts) {
        if (a.array_job.empty())
            continue;
        std::vector<JobRow> rows;
        bool known = false;
        if (!slurm.Query(a.array_job, &rows, &known, error))
            return false;
        for (const JobRow &row : rows)
            if (row.task >= 0)
                rows_of[a.array_job][row.task] = row;
    }
    for (int64_t task = 0; task < chunks.Tasks(); ++task) {
        TaskStatus t;
        t.task = task;
        t.first = chunks.TaskFirst(task);
        t.last = chunks.TaskLast(task);
        t.state = "FORGOTTEN";
        const auto at = latest.find(task);
        if (at != latest.end()) {
            t.job = at->second + "_" + std::to_string(task);
            t.log = record.LogFolder() + "/task-" + t.job + ".log";
            // A job without rows gets an empty map here, and its tasks stay FORGOTTEN.
            const auto &rows = rows_of[at->second];
            const auto row = rows.find(task);
            if (row != rows.end()) {
                t.state = row->second.state;
                t.reason = row->second.reason;
                t.active = IsActiveState(t.state);
            }
        } else {
            t.state = "NOT SUBMITTED";
        }
        for (int64_t frame = t.first; frame <= t.last; ++frame) {
            const std::string path = FramePath(record.frames, frame);
            std::error_code ec;
            // A running task's frames are counted as they appear; a finished
            // task's are decoded, each of them.
            const bool done = t.active || !decode ? fs::exists(PathOf(path), ec)
                                                  : FrameIsComplete(path);
            if (done)
                ++t.frames_done;
            else if (!t.active)
                t.missing.push_back(frame);
        }
        // A COMPLETED or FORGOTTEN task is judged by its frames alone. Another inactive state,
        // such as TIMEOUT or NOT SUBMITTED, counts as failed even when every frame is there.
        t.failed = !t.active && (!t.missing.empty() || (t.state != "COMPLETED" &&
                                                        t.state != "FORGOTTEN"));
        s.frames_done += t.frames_done;
        s.tasks.push_back(t);
    }
    s.frames_total = chunks.last - chunks.first + 1;

    bool output_done = false;
    if (record.assemble && !record.attempts.empty()) {
        s.assemble_job = record.attempts.back().assemble_job;
        if (!s.assemble_job.empty()) {
            s.assemble_log = record.LogFolder() + "/assemble-" + s.assemble_job + ".log";
            std::vector<JobRow> rows;
            bool known = false;
            if (!slurm.Query(s.assemble_job, &rows, &known, error))
                return false;
            s.assemble_state = known ? rows.front().state : "FORGOTTEN";
            s.assemble_reason = known ? rows.front().reason : std::string();
            s.assemble_active = known && IsActiveState(s.assemble_state);
        }
        std::error_code ec;
        // The file alone is not enough, since an earlier attempt may have left it: the latest
        // assemble job must also have completed or been forgotten.
        output_done = fs::is_regular_file(record.output, ec) &&
                      (s.assemble_state == "COMPLETED" || s.assemble_state == "FORGOTTEN");
    }
    bool tasks_ok = true;
    for (const TaskStatus &t : s.tasks)
        tasks_ok = tasks_ok && !t.active && !t.failed;
    // The order of these tests matters. Anything active means running, and complete results mean
    // done even when the record says cancelled.
    if (s.Active())
        s.state = "running";
    else if (tasks_ok && (!record.assemble || output_done))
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
    int removed = 0;
    // Grouped by folder so that each folder is listed once, however many frames it holds.
    std::map<fs::path, std::set<std::string>> names;  // folder: frame file names
    for (int64_t frame = record.chunks.first; frame <= record.chunks.last; ++frame) {
        const fs::path path = PathOf(FramePath(record.frames, frame));
        names[path.parent_path()].insert(path.filename().string());
    }
    std::error_code ec;
    for (const auto &[folder, frames] : names) {
        // A folder that cannot be opened sets ec and is passed over. Removal uses its own error
        // code, so one file that cannot be deleted does not end the listing.
        for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            std::error_code removing;
            if (IsFrameTemp(name, frames) && fs::remove(it->path(), removing))
                ++removed;
        }
    }
    if (record.assemble) {
        const fs::path clip = PathOf(record.output);
        const std::string name = clip.filename().string();
        for (fs::directory_iterator it(clip.parent_path(), ec), end; !ec && it != end;
             it.increment(ec)) {
            std::error_code removing;
            if (IsClipTemp(it->path().filename().string(), name) &&
                fs::remove(it->path(), removing))
                ++removed;
        }
    }
    return removed;
}

}  // namespace minihost::farm
