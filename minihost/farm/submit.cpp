/*
 * Takes a render request to running Slurm jobs in two stages. PlanSubmit checks the request,
 * renders a probe frame and builds the record and both scripts in memory. SubmitJob then makes the
 * farm folder, creates the record in it, claims the output, writes the scripts and hands over to
 * SubmitAttempt, which calls sbatch. The FarmRecord ties the stages together: folder, chunks,
 * output and the list of attempts are all read from it, and it is rewritten around each sbatch
 * call. Each stage undoes its own steps on failure, so the order of steps matters.
 */
#include "minihost/farm/submit.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "minihost/farm/claim.h"
#include "minihost/farm/script.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/platform/files.h"
#include "minihost/platform/paths.h"
#include "minihost/timeline/frames.h"

namespace minihost::farm {

namespace fs = std::filesystem;

namespace {

// Slurm prints a job's script path one line a job, and every path here
// goes through scripts, records and logs: a control character in one would
// break them.
bool HasControl(const std::string &text)
{
    // The cast matters where char is signed: bytes of UTF-8 text from 0x80 up would be negative
    // there, compare below 0x20 and make every accented path look like a control character.
    for (char c : text)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return true;
    return false;
}

// sbatch reads "%" in a log's name as the start of a field of its own;
// "%%" is the character itself.
std::string LogPattern(const std::string &path)
{
    // For example "/a/50%/logs" becomes "/a/50%%/logs". Callers pass the folder alone and add
    // their own fields afterwards, since a field passed through here would become plain text.
    std::string out;
    for (char c : path)
        out += c == '%' ? std::string("%%") : std::string(1, c);
    return out;
}

// Rounds up, for a of zero or more and b above zero: CeilDiv(100, 24) is 123 / 24, which is 5.
int64_t CeilDiv(int64_t a, int64_t b)
{
    return (a + b - 1) / b;
}

// Shared by the farm's own limit and the cluster's. The chunk it proposes is the smallest that
// fits: 1000 frames with at most 300 tasks give 1299 / 300 = 4, and chunks of 4 frames make 250
// tasks.
std::string TooManyTasks(int64_t tasks, int64_t chunk, int64_t frames, int64_t most,
                         const std::string &why)
{
    return std::to_string(tasks) + " tasks of " + std::to_string(chunk) + " frames are more than " +
           why + " (at most " + std::to_string(most) + "): --chunk " +
           std::to_string(CeilDiv(frames, most)) + " or more fits";
}

// Every frame of a numbered input that a task would read, before any
// task runs.
bool CheckSequence(const AnimationJob &job, Failure *failure)
{
    // A video, or a path without "%", has no numbered files to look for.
    if (job.video || job.input_path.find('%') == std::string::npos)
        return true;
    std::error_code ec;
    for (int64_t frame = job.first; frame <= job.last; ++frame) {
        const std::string path = FramePath(job.input_path, frame);
        if (fs::exists(PathOf(path), ec))
            continue;
        std::string have = "none of them exists";
        // The loop returns at the first gap, so every frame before this one was found: a job from
        // 1 that lacks 5 reports that frames 1 to 4 exist.
        if (frame > job.first)
            have = "frames " + std::to_string(job.first) + " to " + std::to_string(frame - 1) +
                   " exist";
        return SetFailure(failure, FailureKind::Input,
                          "frame " + std::to_string(frame) + " of " + job.input_path + ", " + path +
                              ", does not exist (" + have + ")",
                          "input");
    }
    return true;
}

// Writes the text and, only once that succeeded, makes the file executable for everyone and
// writable for its owner. The result is that of the write; an error in setting the mode stays in
// ec.
bool WriteScript(const std::string &path, const std::string &text, Failure *failure)
{
    const bool ok = WriteWhole(path, text, failure);
    std::error_code ec;
    if (ok)
        fs::permissions(PathOf(path),
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                            fs::perms::others_read | fs::perms::others_exec,
                        ec);
    return ok;
}

}  // namespace

bool CheckWritable(const std::string &folder, Failure *failure)
{
    // create_directories returns false for a folder that is already there as well as for a
    // failure, so the is_directory test after it decides.
    std::error_code ec;
    fs::create_directories(PathOf(folder), ec);
    if (!fs::is_directory(PathOf(folder), ec))
        return SetFailure(failure, FailureKind::Output,
                          "the folder " + folder + " cannot be created");
    return CheckOutput(folder + "/farm.job", false, failure);
}

// The checks run from cheap to costly, with the two renders last. The plan's record and scripts
// are filled only on success; frame_seconds and suggested_chunk are set as soon as the probe is
// done.
bool PlanSubmit(Session &session, const SubmitRequest &request, SubmitPlan *plan, Failure *failure)
{
    const AnimationJob &job = request.job;
    const std::string &output = job.output_path;
    // This one choice shapes the whole job. For a clip, tasks write PNG files into the farm folder
    // and an assemble job makes the output from them; otherwise tasks write straight to the output
    // and there is no assemble job.
    const bool clip = ClipFormatFor(output) != ClipFormat::None;
    FarmRecord record;
    // "out.mp4" gets "out.mp4.farm" beside it. A numbered output such as "shot%04d.png" puts its
    // "%" into the folder's name too, which is why log names go through LogPattern.
    record.folder = request.work.empty() ? output + ".farm" : request.work;
    // The output is the job's setting; the others are named here.
    for (const auto &[what, path] : {std::pair<std::string, std::string>{"", output},
                                     {"the farm folder", record.folder},
                                     {"this program's path", request.program}})
        if (HasControl(path))
            return SetFailure(failure, FailureKind::Usage,
                              (what.empty() ? "" : what + ": ") +
                                  "a farm job's paths cannot hold a line break or other control "
                                  "character (Slurm shows a job's paths one a line)",
                              what.empty() ? "output" : "");
    // A "\" anywhere in a log's name turns off sbatch's fields in it.
    if (record.folder.find('\\') != std::string::npos)
        return SetFailure(failure, FailureKind::Usage,
                          "the farm folder " + record.folder +
                              " holds a \"\\\", which Slurm reads in log names; give --work DIR");
    record.id = NewFarmId();
    record.chunks = Chunks{job.first, job.last, request.chunk};
    record.output = output;
    record.assemble = clip;
    record.frames = clip ? record.folder + "/frames/%06d.png" : output;
    record.sbatch = request.sbatch;
    // Checked before anything counts tasks one by one.
    const int64_t frames = job.last - job.first + 1;
    if (record.chunks.Tasks() > kMostTasks)
        return SetFailure(failure, FailureKind::Usage,
                          TooManyTasks(record.chunks.Tasks(), request.chunk, frames, kMostTasks,
                                       "a farm job takes"));
    if (!CheckSequence(job, failure))
        return false;

    // The first frame, rendered and encoded as a task would, to nowhere: it
    // must render at all, and what it takes sizes the tasks.
    AnimationJob probe = job;
    // The probe keeps all the job's settings but its range, its output and the two members emptied
    // below, so nothing the caller put there acts on a probe frame.
    probe.last = probe.first;
    probe.output_path = "/dev/null";
    probe.progress = {};
    probe.frame_written = {};
    // Twice: the first also warms what a task's later frames find warm.
    AnimationResult result, again;
    if (!RunAnimation(session, probe, &result, failure) ||
        !RunAnimation(session, probe, &again, failure))
        return false;
    // The faster run counts: 3 seconds and then 0.5 give 0.5, so one-time start-up work does not
    // hide that the tasks are too short.
    result.seconds = std::min(result.seconds, again.seconds);
    plan->frame_seconds = result.seconds;
    plan->suggested_chunk = 0;
    // With a chunk of 24 and 0.25 seconds a frame, a task works 6 seconds, under the 10 wanted, so
    // the aim is 30 / 0.25 = 120 frames, or 100 if the job has only 100. The test for zero guards
    // the division, and a job of a single task has no chunks to join.
    if (result.seconds > 0 && record.chunks.Tasks() > 1 &&
        static_cast<double>(request.chunk) * result.seconds < kShortestTask) {
        const auto aim = static_cast<int64_t>(std::ceil(kSuggestedTask / result.seconds));
        plan->suggested_chunk = std::min(aim, frames);
    }

    // These words must agree with the record, because StartTask and StartAssemble compare the
    // folder's record with the arguments they get. The task's words hold no frame range, as it
    // differs from task to task; TaskScript is given the chunks for that.
    std::vector<std::string> task = {request.program, "farm", "task", "--job=" + record.folder};
    task.insert(task.end(), request.render_flags.begin(), request.render_flags.end());
    task.insert(task.end(), {"--quiet", "--output=" + record.frames});
    std::vector<std::string> assemble = {request.program, "farm", "assemble",
                                         "--job=" + record.folder};
    assemble.insert(assemble.end(), request.render_flags.begin(), request.render_flags.end());
    assemble.insert(assemble.end(),
                    {"--quiet", "--rendered=" + record.frames,
                     "--frames=" + std::to_string(job.first) + "-" + std::to_string(job.last),
                     "--output=" + output});
    plan->task_script = TaskScript(record.chunks, task);
    plan->assemble_script = clip ? AssembleScript(assemble) : std::string();
    // The move comes last, since the command lines and scripts above still read from record.
    plan->record = std::move(record);
    return true;
}

std::vector<std::string> TaskOptions(const FarmRecord &record, std::size_t attempt,
                                     const std::string &array)
{
    // Only the folder is escaped, so %A (the array's id) and %a (the task's number) stay fields:
    // task 3 of array 812 logs to task-812_3.log.
    std::vector<std::string> options = {
        "--job-name=" + SlurmJobName(record, attempt, false), "--array=" + array,
        "--output=" + LogPattern(record.LogFolder()) + "/task-%A_%a.log",
        "--chdir=" + record.folder};
    options.insert(options.end(), record.sbatch.begin(), record.sbatch.end());
    return options;
}

std::vector<std::string> AssembleOptions(const FarmRecord &record, std::size_t attempt,
                                         const std::string &after)
{
    std::vector<std::string> options = {"--job-name=" + SlurmJobName(record, attempt, true)};
    // afterok holds the assemble job back until every task of the array has succeeded. If one
    // fails that can never happen, and kill-on-invalid-dep makes Slurm drop the job instead of
    // leaving it pending for good.
    if (!after.empty())
        options.insert(options.end(),
                       {"--dependency=afterok:" + after, "--kill-on-invalid-dep=yes"});
    options.insert(options.end(),
                   {"--output=" + LogPattern(record.LogFolder()) + "/assemble-%j.log",
                    "--chdir=" + record.folder});
    options.insert(options.end(), record.sbatch.begin(), record.sbatch.end());
    return options;
}

bool SubmitAttempt(const Slurm &slurm, FarmRecord *record, const std::vector<int64_t> &tasks,
                   Attempt *attempt, bool *left_running, Failure *failure)
{
    *left_running = false;
    // Taken before the push, so k is the new attempt's index (0 for the first submission); both
    // job names are made from it.
    const std::size_t k = record->attempts.size();
    const bool was_cancelled = record->cancelled;
    // The entry goes to disk with empty ids first. An attempt without ids in the record thus means
    // that sbatch may have been called but its answer was not stored.
    record->attempts.push_back({"", "", tasks});
    record->cancelled = false;
    if (!WriteRecord(*record, failure)) {
        record->attempts.pop_back();
        record->cancelled = was_cancelled;
        failure->message += ", so nothing was submitted";
        return false;
    }
    // A reference into the vector, through which Submit fills in the ids. It dies with the next
    // push or pop on attempts, so undo must not be called once the entry is popped.
    Attempt &a = record->attempts.back();
    // Whatever was submitted and cannot be recorded goes again; *failure
    // says what went wrong.
    const auto undo = [&] {
        std::vector<std::string> ids;
        // An empty id means that job was not submitted, or not needed, and there is nothing to
        // cancel for it.
        for (const std::string &id : {a.array_job, a.assemble_job})
            if (!id.empty())
                ids.push_back(id);
        std::string list;
        for (const std::string &id : ids)
            list += (list.empty() ? "" : " and ") + id;
        Failure cancel;
        if (ids.empty()) {
        } else if (slurm.Cancel(ids, &cancel)) {
            failure->message += "; job " + list + " was cancelled again";
        } else {
            *left_running = true;
            failure->message += "; job " + list + " could not be cancelled (" + cancel.message +
                                "): cancel it with scancel";
        }
        return false;
    };
    // No tasks means only the assemble job is wanted. array_job then stays empty, and
    // AssembleOptions adds no dependency.
    if (!tasks.empty()) {
        if (!slurm.Submit(TaskOptions(*record, k, ArraySpec(tasks)), record->TaskScriptPath(),
                          &a.array_job, failure)) {
            // No array was submitted, so the entry is taken out of memory and disk again. The
            // write's own failure goes to a separate variable to keep the reason sbatch gave in
            // *failure.
            record->attempts.pop_back();
            record->cancelled = was_cancelled;
            Failure ignored;
            WriteRecord(*record, &ignored);
            return false;
        }
        // The array's id is stored before the assemble job is submitted, so a stop between the two
        // calls leaves a record that knows the running array.
        if (!WriteRecord(*record, failure))
            return undo();
    }
    if (record->assemble) {
        if (!slurm.Submit(AssembleOptions(*record, k, a.array_job), record->AssembleScriptPath(),
                          &a.assemble_job, failure) ||
            !WriteRecord(*record, failure))
            return undo();
    }
    *attempt = a;
    return true;
}

bool SubmitJob(const Slurm &slurm, SubmitPlan *plan, Attempt *attempt, Failure *failure)
{
    FarmRecord &record = plan->record;
    const int64_t frames = record.chunks.last - record.chunks.first + 1;
    // A limit of 0 is unknown and skips the test. Tasks are numbered from 0, so as many tasks as
    // the limit still fit: 1001 tasks use the numbers 0 to 1000.
    const int64_t most = slurm.MaxArraySize();
    if (most > 0 && record.chunks.Tasks() > most)
        return SetFailure(failure, FailureKind::Usage,
                          TooManyTasks(record.chunks.Tasks(), record.chunks.chunk, frames, most,
                                       "this cluster takes in one job array (its "
                                       "MaxArraySize)"));
    if (!CheckOutput(record.output, true, failure))
        return Within(failure, "cannot write the output: ");

    // The farm folder: new or empty, and then this job's alone.
    const fs::path folder = PathOf(record.folder);
    std::error_code ec;
    // Remembered before CheckWritable creates the folder: undo removes the folder only if this
    // submit made it.
    const bool existed = fs::exists(folder, ec);
    if (existed && (!fs::is_directory(folder, ec) || !fs::is_empty(folder, ec)))
        return SetFailure(failure, FailureKind::Output,
                          "the farm folder " + record.folder +
                              " exists and is not empty (it holds another farm job, or files "
                              "that would be taken for one): remove it or give --work DIR");
    if (!CheckWritable(record.folder, failure))
        return Within(failure, "cannot write the farm folder: ");
    // Another submit can slip in after the emptiness test above, and CreateRecord is what settles
    // who has the folder. This exit does not call undo, which would delete files by names the
    // other job uses too.
    bool taken = false;
    if (!CreateRecord(record, &taken, failure)) {
        if (taken)
            SetFailure(failure, FailureKind::Output,
                       "the farm folder " + record.folder +
                           " was taken by another farm job just now: give --work DIR");
        return false;
    }
    // Undoes what this submit made, and only that; *failure says why.
    bool claimed = false;
    const auto undo = [&] {
        // Before the claim succeeded, the output may be held by another job, whose claim must
        // stay.
        if (claimed)
            ReleaseOutput(record);
        // fs::remove deletes a folder only when it is empty, so one that holds anything else
        // stays. The record goes last, which keeps the folder from looking empty to another submit
        // meanwhile. For PNG output the frames' folder is the output's own, and the comparison
        // spares it.
        std::error_code ignored;
        for (const std::string &path :
             {record.TaskScriptPath(), record.AssembleScriptPath(), record.LogFolder(),
              TextOf(PathOf(record.frames).parent_path()), record.RecordsFolder(),
              record.RecordPath()})
            if (path != TextOf(PathOf(record.output).parent_path()))
                fs::remove(PathOf(path), ignored);
        if (!existed)
            fs::remove(folder, ignored);
        return false;
    };
    if (!ClaimOutput(record, failure))
        return undo();
    claimed = true;
    // The log folder must exist before sbatch runs, as Slurm does not create missing folders for a
    // job's output file.
    for (const std::string &sub :
         {record.LogFolder(), record.RecordsFolder(), TextOf(PathOf(record.frames).parent_path())})
        if (!CheckWritable(sub, failure)) {
            Within(failure, "cannot write the farm folder: ");
            return undo();
        }
    if (!WriteScript(record.TaskScriptPath(), plan->task_script, failure) ||
        (record.assemble &&
         !WriteScript(record.AssembleScriptPath(), plan->assemble_script, failure)))
        return undo();
    // The first submission takes every task, numbered from 0.
    std::vector<int64_t> tasks;
    for (int64_t t = 0; t < record.chunks.Tasks(); ++t)
        tasks.push_back(t);
    bool left_running = false;
    // When a cancel failed, jobs may still be running that need the folder, its record and the
    // scripts, so all of it is left in place.
    if (!SubmitAttempt(slurm, &record, tasks, attempt, &left_running, failure))
        return left_running ? false : undo();
    return true;
}

}  // namespace minihost::farm
