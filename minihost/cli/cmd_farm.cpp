// `ondula farm`: a clip rendered by the tasks of a Slurm job array, each a
// range of frames, then put together by a job that waits for all of them.
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <system_error>
#include <thread>

#include <unistd.h>

#include "minihost/jobs/animation.h"
#include "minihost/jobs/frame_sink.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/timeline/rational.h"
#include "minihost/cli/commands.h"
#include "minihost/timeline/frames.h"
#include "minihost/timeline/keyframes.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/cli/video_input.h"
#include "minihost/farm/farm.h"
#include "minihost/farm/record.h"
#include "minihost/farm/script.h"
#include "minihost/farm/slurm.h"
#include "minihost/farm/submit.h"
#include "minihost/loader/plugin.h"
#include "minihost/platform/paths.h"

namespace minihost::cli {

namespace {

namespace fs = std::filesystem;
using farm::Chunks;
using farm::FarmRecord;
using farm::FarmStatus;
using farm::Slurm;
using farm::AssembleOptions;
using farm::CheckWritable;
using farm::IsFarmOwnOption;
using farm::JobName;
using farm::SubmitAttempt;
using farm::TaskOptions;
using farm::WriteText;

constexpr const char *kUsage =
    "Usage: ondula farm submit --output OUT [--chunk N] [SLURM FLAGS] [ANIMATE FLAGS]\n"
    "  or:  ondula farm status JOB\n"
    "  or:  ondula farm cancel JOB\n"
    "  or:  ondula farm retry JOB\n"
    "\n"
    "Renders frames on a Slurm cluster: a job array whose tasks each render a range\n"
    "of frames with `ondula animate`, then for a clip a job that encodes them once\n"
    "every task has succeeded. JOB is the job id that submit prints (any of the\n"
    "farm job's ids) or its farm folder.\n"
    "\n"
    "The input, the output, the farm folder, this program and the plug-in must be on\n"
    "storage every node sees at the same path (every path is made absolute).\n"
    "\n"
    "  submit               submit the frames and print the job ids\n"
    "    --output OUT       a clip or numbered PNG files, as for ondula animate (its\n"
    "                       --help lists the clip formats); a video input's sound\n"
    "                       and colour go into the clip\n"
    "    --chunk N          frames a task renders (default 24)\n"
    "    --work DIR         the farm folder: scripts, logs, the frames of a clip\n"
    "                       (default: OUT.farm beside a clip, DIR/farm beside PNG\n"
    "                       files); it must be new or empty\n"
    "    --partition P      Slurm's partition\n"
    "    --time T           Slurm's time limit for each task, e.g. 30:00\n"
    "    --cpus-per-task N  CPUs for each task (and its render threads, unless\n"
    "                       --threads says otherwise)\n"
    "    --sbatch=ARG       one more option for sbatch, e.g. --sbatch=--mem=4G;\n"
    "                       repeat for more\n"
    "    --dry-run          print the scripts and sbatch commands, submit nothing\n"
    "    ANIMATE FLAGS      --input, --frames, --fps and the rest of ondula animate's\n"
    "                       flags (see ondula animate --help)\n"
    "  status               frames done, tasks pending, running and failed with their\n"
    "                       log files; a finished task's frames are each decoded\n"
    "  cancel               stop every task; no task runs and no partial frame is\n"
    "                       left when it returns\n"
    "  retry                submit again the tasks that failed, for their frames\n"
    "                       alone, and the clip's assemble job after them\n"
    "  assemble             encode rendered frames into the clip (the assemble job\n"
    "                       runs it; see ondula farm assemble --help)\n"
    "\n";

int Usage(const std::string &message) { return Fail("farm", ExitUsage, message); }

std::string Absolute(const std::string &path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(PathOf(path), ec);
    if (ec)
        absolute = PathOf(path);
    return TextOf(absolute.lexically_normal());
}

std::string ThisProgram()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : TextOf(self);
}

int Submit(const Args &given)
{
    // --sbatch=ARG may come many times and its value starts with "-", so it
    // is taken out before the other flags are parsed.
    Args args;
    std::vector<std::string> extra;
    for (const std::string &arg : given) {
        if (arg.rfind("--sbatch=", 0) == 0) {
            const std::string value = arg.substr(9);
            if (value.empty() || value[0] != '-')
                return Usage("--sbatch takes one sbatch option, such as --sbatch=--mem=4G");
            if (IsFarmOwnOption(value))
                return Usage("--sbatch=" + value + ": the farm sets that option itself");
            extra.push_back(value);
        } else if (arg == "--sbatch") {
            return Usage("give sbatch options as --sbatch=OPTION, e.g. --sbatch=--mem=4G");
        } else {
            args.push_back(arg);
        }
    }
    std::vector<FlagSpec> specs;
    for (const FlagSpec &flag : AnimateFlags())
        if (flag.name != "skip-complete" && flag.name != "quiet")
            specs.push_back(flag);
    for (const char *name : {"chunk", "partition", "time", "cpus-per-task", "work"})
        specs.push_back({name, true});
    specs.push_back({"dry-run", false});
    specs.push_back({"quiet", false});
    ParsedArgs parsed;
    std::string error;
    if (!ParseArgs(args, specs, &parsed, &error))
        return Usage(error);
    if (parsed.Has("help")) {
        std::printf("%s%s", kUsage, ExitCodeHelp());
        return ExitOk;
    }
    if (!parsed.positional.empty())
        return Usage("unexpected argument \"" + parsed.positional.front() + "\"");

    // The render flags as animate reads them, to refuse mistakes now rather
    // than in every task.
    ParsedArgs shared = parsed;
    std::erase_if(shared.flags, [](const ParsedFlag &f) {
        return f.name == "fps" || f.name == "frames" || f.name == "writers" ||
               f.name == "quiet" || f.name == "chunk" || f.name == "partition" ||
               f.name == "time" || f.name == "cpus-per-task" || f.name == "work" ||
               f.name == "dry-run";
    });
    AnimationJob job;
    RenderOptions options;
    if (!ParseRenderOptions(shared, &options, &error))
        return Usage(error);
    job.input_path = options.input_path;
    job.output_path = options.output_path;
    job.render = options.render;
    if (job.output_path.empty())
        return Usage("--output is needed: a clip (" + ClipExtensions() + ") or numbered "
                     "PNG files such as out/frame_%04d.png");
    if (const ParsedFlag *f = parsed.Find("fps"))
        if (!ParseFrameRate(f->value, &job.fps, &error))
            return Usage("--fps: " + error);
    int64_t chunk = 24;
    if (const ParsedFlag *f = parsed.Find("chunk"))
        if (!ParseInteger(f->value, 1, 1000000, &chunk, &error))
            return Usage("--chunk: " + error);
    int64_t cpus = 0;
    if (const ParsedFlag *f = parsed.Find("cpus-per-task"))
        if (!ParseInteger(f->value, 1, 4096, &cpus, &error))
            return Usage("--cpus-per-task: " + error);

    const std::string output = Absolute(job.output_path);
    const bool clip = IsClipOutput(output);
    if (!clip) {
        if (!IsFramePattern(output))
            return Usage("--output: a clip (" + ClipExtensions() + ") or numbered PNG "
                         "files such as out/frame_%04d.png");
        if (!CheckFramePattern(output, &error))
            return Usage("--output: " + error);
    }
    if (!job.input_path.empty())
        job.input_path = Absolute(job.input_path);
    // The clip the assemble job writes must not be the input the tasks read.
    if (clip && !job.input_path.empty() && SameFile(job.input_path, output))
        return Usage(OutputIsInputMessage(output));

    SessionOptions session_options;
    session_options.envelope = options.envelope;
    session_options.show_message = [](const std::string &) {};
    Failure failure;
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail("farm", failure);
    int code = ExitUsage;
    const ParsedFlag *frames = parsed.Find("frames");
    if (frames != nullptr && !ParseFrameRange(frames->value, &job.first, &job.last, &error))
        return Usage("--frames: " + error);
    // A video input is probed here, once: its rate and pixel aspect go to
    // every task and to the assemble job as flags, so that none of them can
    // read the input at another rate than the others, and its frames are
    // the default range.
    {
        std::optional<int64_t> first;
        if (frames != nullptr)
            first = job.first;
        if (!ProbeVideoInput(parsed, first, &job.video, &code, &error))
            return Fail("farm", code, error);
        if (job.video) {
            job.fps = job.video->fps;
            if (!parsed.Has("pixel-aspect"))
                job.render.pixel_aspect = job.video->sample_aspect;
            for (const std::string &note : job.video->notes)
                Note("farm", note);
        }
    }
    code = ExitUsage;
    if (!ResolveParamTracks(parsed, session->Parameters(), specs, job.fps, &job.tracks, &error,
                            &code))
        return Fail("farm", code, error);
    if (frames == nullptr && job.video) {
        job.first = job.video->first;
        job.last = job.video->first + job.video->frames - 1;
    } else if (frames == nullptr &&
               !DefaultFrames(job.input_path, job.fps, &job.first, &job.last, &failure)) {
        return Fail("farm", failure);
    }
    // Frames past a video's end would fail in their tasks, after the others
    // had rendered for nothing.
    if (job.video && !CheckVideoRange(*job.video, job.first, job.last, &error))
        return Fail("farm", job.video->sequence ? ExitInput : ExitUsage, error);

    FarmRecord record;
    record.chunks = Chunks{job.first, job.last, chunk};
    record.output = output;
    record.assemble = clip;
    const std::string output_folder = TextOf(PathOf(output).parent_path());
    if (const ParsedFlag *f = parsed.Find("work"))
        record.folder = Absolute(f->value);
    else
        record.folder = clip ? output + ".farm" : output_folder + "/farm";
    // sbatch reads "%" and "\" in log file names as its own fields.
    if (record.folder.find_first_of("%\\") != std::string::npos)
        return Usage("the farm folder " + record.folder +
                     " holds a \"%\" or \"\\\", which Slurm reads in log names; give --work DIR");
    record.frames = clip ? record.folder + "/frames/%06d.png" : output;
    if (const ParsedFlag *f = parsed.Find("partition"))
        record.sbatch.push_back("--partition=" + f->value);
    if (const ParsedFlag *f = parsed.Find("time"))
        record.sbatch.push_back("--time=" + f->value);
    if (cpus > 0)
        record.sbatch.push_back("--cpus-per-task=" + std::to_string(cpus));
    record.sbatch.insert(record.sbatch.end(), extra.begin(), extra.end());

    // The command every task runs: this program and the plug-in by absolute
    // path, every path absolute, each value one word.
    const std::string program = ThisProgram();
    if (program.empty())
        return Fail("farm", ExitInternal, "cannot tell where this program is");
    const ParsedFlag *plugin_flag = parsed.Find("plugin");
    std::vector<std::string> render = {"--plugin=" + Absolute(ResolvePluginPath(
                                                         plugin_flag ? plugin_flag->value : ""))};
    for (const ParsedFlag &f : parsed.flags) {
        if (f.name == "output" || f.name == "frames" || f.name == "plugin" ||
            f.name == "quiet" || f.name == "chunk" || f.name == "partition" ||
            f.name == "time" || f.name == "cpus-per-task" || f.name == "work" ||
            f.name == "dry-run")
            continue;
        const bool path = f.name == "input" || f.name == "strings";
        render.push_back("--" + f.name +
                         (f.has_value ? "=" + (path ? Absolute(f.value) : f.value) : ""));
    }
    for (const ParsedFlag &f : parsed.unknown)
        render.push_back("--" + f.name + (f.has_value ? "=" + f.value : ""));
    if (job.video) {
        if (!parsed.Has("fps"))
            render.push_back("--fps=" + FormatRational(job.video->fps));
        if (!parsed.Has("pixel-aspect"))
            render.push_back("--pixel-aspect=" +
                             std::to_string(job.render.pixel_aspect.num) + "/" +
                             std::to_string(job.render.pixel_aspect.den));
    }
    if (cpus > 0 && !parsed.Has("threads"))
        render.push_back("--threads=" + std::to_string(cpus));
    std::vector<std::string> task = {program, "animate"};
    task.insert(task.end(), render.begin(), render.end());
    task.insert(task.end(), {"--skip-complete", "--quiet", "--output=" + record.frames});
    std::vector<std::string> assemble = {program, "farm", "assemble"};
    assemble.insert(assemble.end(), render.begin(), render.end());
    assemble.insert(assemble.end(),
                    {"--quiet", "--rendered=" + record.frames,
                     "--frames=" + std::to_string(job.first) + "-" + std::to_string(job.last),
                     "--output=" + output});
    const std::string task_script = farm::TaskScript(record.chunks, task);
    const std::string assemble_script = farm::AssembleScript(assemble);
    std::vector<int64_t> tasks;
    for (int64_t t = 0; t < record.chunks.Tasks(); ++t)
        tasks.push_back(t);

    Slurm slurm;
    const bool dry_run = parsed.Has("dry-run");
    if (!dry_run && !Slurm::Find(&slurm, &error))
        return Fail("farm", ExitUsage, error);
    if (dry_run) {
        const std::string name = JobName(record);
        std::printf("# %s\n%s\n", record.TaskScriptPath().c_str(), task_script.c_str());
        if (clip)
            std::printf("# %s\n%s\n", record.AssembleScriptPath().c_str(),
                        assemble_script.c_str());
        std::printf("# submitted with\n%s\n",
                    farm::ShellCommand(slurm.SubmitCommand(
                                           TaskOptions(record, farm::ArraySpec(tasks), name),
                                           record.TaskScriptPath()))
                        .c_str());
        if (clip)
            std::printf("%s\n", farm::ShellCommand(
                                    slurm.SubmitCommand(AssembleOptions(record, "TASKS_JOB", name),
                                                        record.AssembleScriptPath()))
                                    .c_str());
        return ExitOk;
    }

    std::error_code ec;
    if (fs::exists(PathOf(record.folder), ec) &&
        (!fs::is_directory(PathOf(record.folder), ec) ||
         !fs::is_empty(PathOf(record.folder), ec)))
        return Fail("farm", ExitOutput,
                    "the farm folder " + record.folder +
                        " exists and is not empty (frames there would be taken as rendered): "
                        "remove it or give --work DIR");
    for (const std::string &folder :
         {output_folder, record.folder, record.LogFolder(),
          TextOf(PathOf(record.frames).parent_path())})
        if (!CheckWritable(folder, &error))
            return Fail("farm", ExitOutput, "cannot write the output: " + error);
    if (!WriteText(record.TaskScriptPath(), task_script, &error) ||
        (clip && !WriteText(record.AssembleScriptPath(), assemble_script, &error)) ||
        !WriteRecord(record, &error))
        return Fail("farm", ExitOutput, error);
    farm::Attempt attempt;
    if (!SubmitAttempt(slurm, &record, tasks, &attempt, &error)) {
        // Nothing was submitted: what was made for it goes (each alone, so
        // that nothing else is ever removed), and the same submit can run
        // again once the cluster takes it.
        for (const std::string &path :
             {record.TaskScriptPath(), record.AssembleScriptPath(), record.RecordPath(),
              record.LogFolder(), TextOf(PathOf(record.frames).parent_path()), record.folder})
            if (path != output_folder)
                fs::remove(PathOf(path), ec);
        return Fail("farm", ExitOutput, error);
    }
    std::printf("submitted job %s: %lld tasks of %lld frames (%lld to %lld)\n",
                attempt.array_job.c_str(), static_cast<long long>(record.chunks.Tasks()),
                static_cast<long long>(chunk), static_cast<long long>(job.first),
                static_cast<long long>(job.last));
    if (clip)
        std::printf("assemble job %s writes %s once every task has succeeded\n",
                    attempt.assemble_job.c_str(), output.c_str());
    std::printf("farm folder %s\nfollow it with: ondula farm status %s\n",
                record.folder.c_str(), attempt.array_job.c_str());
    return ExitOk;
}

// JOB: a job id or a farm folder; its record.
bool Locate(const Args &args, const char *what, Slurm *slurm, FarmRecord *record, int *code)
{
    std::string error;
    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h")) {
        std::printf("Usage: ondula farm %s JOB\n\nJOB is a job id of the farm job, or its farm "
                    "folder.\n\n%s",
                    what, ExitCodeHelp());
        *code = ExitOk;
        return false;
    }
    if (args.size() != 1) {
        *code = Usage(std::string("farm ") + what + " takes one JOB: a job id or a farm folder");
        return false;
    }
    if (!Slurm::Find(slurm, &error)) {
        *code = Fail("farm", ExitUsage, error);
        return false;
    }
    std::string folder = args[0];
    if (farm::IsJobId(args[0])) {
        if (!farm::FindFarmFolder(*slurm, args[0], &folder, &error)) {
            *code = Fail("farm", ExitInput, error);
            return false;
        }
    } else {
        folder = Absolute(folder);
    }
    if (!farm::ReadRecord(folder, record, &error)) {
        *code = Fail("farm", ExitInput, error);
        return false;
    }
    return true;
}

std::string Frames(int64_t first, int64_t last)
{
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

std::string FrameList(const std::vector<int64_t> &frames)
{
    std::string text = farm::ArraySpec(frames);
    if (text.size() > 60)
        text = text.substr(0, 57) + "...";
    return text;
}

int Status(const Args &args)
{
    Slurm slurm;
    FarmRecord record;
    int code = ExitOk;
    if (!Locate(args, "status", &slurm, &record, &code))
        return code;
    FarmStatus status;
    std::string error;
    if (!farm::CollectStatus(record, slurm, &status, &error))
        return Fail("farm", ExitInput, error);
    int64_t pending = 0, running = 0, failed = 0, done = 0;
    for (const farm::TaskStatus &t : status.tasks) {
        if (t.active)
            ++(t.state == "PENDING" ? pending : running);
        else if (t.failed)
            ++failed;
        else
            ++done;
    }
    std::printf("farm job %s: %s\n", record.folder.c_str(), status.state.c_str());
    std::printf("output %s\n", record.output.c_str());
    std::printf("frames done: %lld of %lld\n", static_cast<long long>(status.frames_done),
                static_cast<long long>(status.frames_total));
    std::printf("tasks: %lld done, %lld running, %lld pending, %lld failed, of %lld\n",
                static_cast<long long>(done), static_cast<long long>(running),
                static_cast<long long>(pending), static_cast<long long>(failed),
                static_cast<long long>(status.tasks.size()));
    for (const farm::TaskStatus &t : status.tasks) {
        if (!t.active && !t.failed)
            continue;
        std::string line = "  task " + std::to_string(t.task) + " (job " + t.job + ", frames " +
                           Frames(t.first, t.last) + "): " + t.state;
        if (!t.reason.empty() && t.reason != "None")
            line += " (" + t.reason + ")";
        if (t.failed && !t.missing.empty())
            line += ", frames missing or broken: " + FrameList(t.missing);
        std::error_code ec;
        if (t.failed && fs::exists(PathOf(t.log), ec))
            line += ", log " + t.log;
        std::printf("%s\n", line.c_str());
    }
    if (record.assemble) {
        std::string line = "assemble job " +
                           (status.assemble_job.empty() ? std::string("-") : status.assemble_job) +
                           ": " + status.assemble_state;
        if (!status.assemble_reason.empty() && status.assemble_reason != "None")
            line += " (" + status.assemble_reason + ")";
        std::error_code ec;
        if (!status.assemble_active && status.assemble_state != "COMPLETED" &&
            !status.assemble_job.empty() && fs::exists(PathOf(status.assemble_log), ec))
            line += ", log " + status.assemble_log;
        std::printf("%s\n", line.c_str());
    }
    return ExitOk;
}

int Cancel(const Args &args)
{
    Slurm slurm;
    FarmRecord record;
    int code = ExitOk;
    if (!Locate(args, "cancel", &slurm, &record, &code))
        return code;
    std::vector<std::string> ids;
    for (const farm::Attempt &a : record.attempts) {
        if (!a.array_job.empty())
            ids.push_back(a.array_job);
        if (!a.assemble_job.empty())
            ids.push_back(a.assemble_job);
    }
    std::string error;
    FarmStatus status;
    if (!farm::CollectStatus(record, slurm, &status, &error, false))
        return Fail("farm", ExitInput, error);
    const bool was_active = status.Active();
    if (was_active) {
        record.cancelled = true;
        if (!WriteRecord(record, &error))
            return Fail("farm", ExitOutput, error);
        if (!slurm.Cancel(ids, &error))
            return Fail("farm", ExitInput, error);
    }
    // Until nothing runs: a task being stopped may still be writing.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (true) {
        if (!farm::CollectStatus(record, slurm, &status, &error, false))
            return Fail("farm", ExitInput, error);
        if (!status.Active())
            break;
        if (std::chrono::steady_clock::now() > deadline)
            return Fail("farm", ExitInput,
                        "cancelled, but tasks still run after 120 s: see ondula farm status");
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    const int removed = farm::RemovePartialFiles(record);
    if (!farm::CollectStatus(record, slurm, &status, &error))
        return Fail("farm", ExitInput, error);
    std::printf("%s: no task runs; %lld of %lld frames are complete",
                was_active ? "cancelled" : "nothing was running",
                static_cast<long long>(status.frames_done),
                static_cast<long long>(status.frames_total));
    if (removed > 0)
        std::printf(", %d partial file%s removed", removed, removed == 1 ? "" : "s");
    std::printf("\n");
    return ExitOk;
}

int Retry(const Args &args)
{
    Slurm slurm;
    FarmRecord record;
    int code = ExitOk;
    if (!Locate(args, "retry", &slurm, &record, &code))
        return code;
    FarmStatus status;
    std::string error;
    if (!farm::CollectStatus(record, slurm, &status, &error))
        return Fail("farm", ExitInput, error);
    if (status.Active())
        return Fail("farm", ExitUsage,
                    "the farm job still runs: retry once it has ended (or cancel it)");
    if (status.state == "done") {
        std::printf("nothing to retry: every frame is complete%s\n",
                    record.assemble ? " and the clip is written" : "");
        return ExitOk;
    }
    farm::RemovePartialFiles(record);
    std::vector<int64_t> tasks;
    for (const farm::TaskStatus &t : status.tasks)
        if (t.failed)
            tasks.push_back(t.task);
    farm::Attempt attempt;
    if (!SubmitAttempt(slurm, &record, tasks, &attempt, &error))
        return Fail("farm", ExitOutput, error);
    if (!tasks.empty()) {
        int64_t frames = 0;
        for (int64_t t : tasks)
            frames += record.chunks.TaskLast(t) - record.chunks.TaskFirst(t) + 1;
        std::printf("submitted job %s: task%s %s again (%lld frames)\n",
                    attempt.array_job.c_str(), tasks.size() == 1 ? "" : "s",
                    farm::ArraySpec(tasks).c_str(), static_cast<long long>(frames));
    }
    if (record.assemble)
        std::printf("assemble job %s writes %s%s\n", attempt.assemble_job.c_str(),
                    record.output.c_str(), tasks.empty() ? "" : " once they have succeeded");
    return ExitOk;
}

}  // namespace

int RunFarm(const Args &args)
{
    if (args.empty())
        return Usage("a subcommand is needed: submit, status, cancel or retry (see ondula farm "
                     "--help)");
    const std::string &sub = args.front();
    const Args rest(args.begin() + 1, args.end());
    if (sub == "--help" || sub == "-h" || sub == "help") {
        std::printf("%s%s", kUsage, ExitCodeHelp());
        return ExitOk;
    }
    if (sub == "submit")
        return Submit(rest);
    if (sub == "status")
        return Status(rest);
    if (sub == "cancel")
        return Cancel(rest);
    if (sub == "retry")
        return Retry(rest);
    if (sub == "assemble")
        return RunAnimateCommand(rest, true);
    std::string message = "unknown subcommand \"" + sub + "\"";
    const std::string nearest =
        NearestName(sub, {"submit", "status", "cancel", "retry", "assemble"});
    if (!nearest.empty())
        message += "; did you mean " + nearest + "?";
    return Usage(message + " (see ondula farm --help)");
}

}  // namespace minihost::cli
