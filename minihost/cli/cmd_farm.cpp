// `ondula farm`: a clip rendered by the tasks of a Slurm job array, each a
// range of frames, then put together by a job that waits for all of them.
// The flags are read here; the farm's work is minihost/farm's.
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <system_error>

#include "minihost/cli/commands.h"
#include "minihost/cli/options.h"
#include "minihost/cli/render_options.h"
#include "minihost/cli/video_input.h"
#include "minihost/farm/farm.h"
#include "minihost/farm/record.h"
#include "minihost/farm/script.h"
#include "minihost/farm/slurm.h"
#include "minihost/farm/submit.h"
#include "minihost/farm/task.h"
#include "minihost/jobs/animation.h"
#include "minihost/jobs/clip_encoder.h"
#include "minihost/jobs/frame_sink.h"
#include "minihost/loader/plugin.h"
#include "minihost/platform/paths.h"
#include "minihost/timeline/frames.h"
#include "minihost/timeline/keyframes.h"
#include "minihost/timeline/rational.h"

namespace minihost::cli {

namespace {

namespace fs = std::filesystem;
using farm::FarmRecord;
using farm::FarmStatus;
using farm::Slurm;

// RunFarm and Submit print this, followed by the exit codes. The flags it describes are parsed in
// Submit, so a change to a flag's name or range has to be made in both places.
constexpr const char *kUsage =
    "Usage: ondula farm submit --output OUT [--chunk N] [SLURM FLAGS] [ANIMATE FLAGS]\n"
    "  or:  ondula farm status JOB\n"
    "  or:  ondula farm cancel JOB\n"
    "  or:  ondula farm retry JOB\n"
    "\n"
    "Renders frames on a Slurm cluster: a job array whose tasks each render a range\n"
    "of frames, then for a clip a job that encodes them once every task has\n"
    "succeeded. JOB is the job id that submit prints (any of the farm job's ids) or\n"
    "its farm folder. A farm job counts only the frames its own tasks rendered and\n"
    "the clip its own assemble job wrote: files already at the output are rendered\n"
    "again, and one output takes one farm job at a time (a claim file .OUT.ondula-farm\n"
    "beside it names the job; removing the job's farm folder frees the output).\n"
    "\n"
    "The input, the output, the farm folder, this program and the plug-in must be on\n"
    "storage every node sees at the same path (every path is made absolute).\n"
    "\n"
    "  submit               submit the frames and print the job ids\n"
    "    --output OUT       a clip or numbered PNG files, as for ondula animate (its\n"
    "                       --help lists the clip formats); a video input's sound\n"
    "                       and colour go into the clip\n"
    "    --chunk N          frames a task renders (default 24); a task should work\n"
    "                       for some seconds at least, and submit suggests a chunk\n"
    "                       when one frame, rendered here first, says it would not\n"
    "    --work DIR         the farm folder: scripts, logs, records, the frames of a\n"
    "                       clip (default: OUT.farm beside the output); it must be new\n"
    "                       or empty\n"
    "    --partition P      Slurm's partition\n"
    "    --time T           Slurm's time limit for each task, e.g. 30:00\n"
    "    --cpus-per-task N  CPUs for each task (and its render threads, unless\n"
    "                       --threads says otherwise)\n"
    "    --sbatch=--OPT=V   one more of sbatch's long options for every job, e.g.\n"
    "                       --sbatch=--mem=4G; repeat for more. Taken: --account,\n"
    "                       --qos, --mem and --mem-per-cpu, --gres and --gpus...,\n"
    "                       --constraint, --exclude, --nodelist, --reservation,\n"
    "                       --begin, --comment, --mail-type, --mail-user, --nice,\n"
    "                       --exclusive and the other resource options; not those\n"
    "                       the farm sets (array, dependency, names, logs, folder)\n"
    "    --dry-run          print the scripts and sbatch commands, submit nothing\n"
    "    ANIMATE FLAGS      --input, --frames, --fps and the rest of ondula animate's\n"
    "                       flags (see ondula animate --help)\n"
    "  status               frames done, tasks pending, running and failed with their\n"
    "                       log files\n"
    "  cancel               stop every task; no task runs and no partial file is\n"
    "                       left when it returns\n"
    "  retry                submit again the tasks that failed, for their missing\n"
    "                       frames alone, and the clip's assemble job after them\n"
    "  task, assemble       what the farm job's own Slurm jobs run (see ondula farm\n"
    "                       task --help)\n"
    "\n";

// Handed to RunAnimateCommand through the variant in Task, since that function and not this one
// parses the subcommand's flags.
constexpr const char *kTaskUsage =
    "Usage: ondula farm task --job DIR --output PATTERN --frames A-B [FLAGS]\n"
    "\n"
    "Renders the frames of one task of the farm job in DIR that the job has not\n"
    "rendered yet, and records each as it is written: the task script of\n"
    "`ondula farm submit` runs it. Takes the flags of `ondula animate`.\n"
    "\n";

constexpr const char *kAssembleUsage =
    "Usage: ondula farm assemble --rendered PATTERN --frames A-B --output CLIP [--job DIR]\n"
    "                            [FLAGS]\n"
    "\n"
    "Encodes frames that the tasks of a farm job rendered (numbered PNG files) into\n"
    "the clip, as `ondula animate` with the same flags would have: the job script\n"
    "of `ondula farm submit` runs it. With --job, every frame must be one the farm\n"
    "job in DIR rendered, and the clip is recorded as its own. Takes the flags of\n"
    "`ondula animate`.\n"
    "\n";

// For mistakes in the command line found here, which end with ExitUsage. Errors that arrive in a
// Failure go to Fail directly instead.
int Usage(const std::string &message)
{
    return Fail("farm", ExitUsage, message);
}

// Resolves against the folder submit was started in, which a task on another node need not share.
// The clean-up works on the text alone: from /data, clips/../out/a.mp4 becomes /data/out/a.mp4,
// whether or not the file exists and without following links. If the current folder cannot be
// read, the path stays relative and is only normalised.
std::string Absolute(const std::string &path)
{
    std::error_code ec;
    fs::path absolute = fs::absolute(PathOf(path), ec);
    if (ec)
        absolute = PathOf(path);
    return TextOf(absolute.lexically_normal());
}

// Linux keeps a link to the running executable at this path, which holds even when the program was
// started by a relative name or found through PATH. An empty result means the link could not be
// read, and Submit stops on it.
std::string ThisProgram()
{
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : TextOf(self);
}

// The flags submit takes for the farm itself, not for the render.
bool IsFarmFlag(const std::string &name)
{
    // Used twice: Submit hides these flags from ParseRenderOptions, and RenderWords keeps them out
    // of the words the tasks get. A new flag for the farm alone must be added here as well as to
    // Submit's specs, or it would be handed on to the tasks. --sbatch is not listed because Submit
    // takes it out before parsing.
    return name == "chunk" || name == "partition" || name == "time" || name == "cpus-per-task" ||
           name == "work" || name == "dry-run" || name == "quiet";
}

// What every task and the assemble job are given: the plug-in by absolute
// path, every path absolute, each value one word, and a video input's rate
// and pixel aspect as flags.
std::vector<std::string> RenderWords(const ParsedArgs &parsed, const AnimationJob &job,
                                     int64_t cpus)
{
    // The library is resolved here even when no --plugin was given, so that the jobs load the one
    // submit found and do not search again on their own node.
    const ParsedFlag *plugin_flag = parsed.Find("plugin");
    std::vector<std::string> render = {
        "--plugin=" + Absolute(ResolvePluginPath(plugin_flag ? plugin_flag->value : ""))};
    for (const ParsedFlag &f : parsed.flags) {
        // The plug-in is already the first word. Output and frames differ between the tasks and
        // the assemble job, so they cannot be part of the words both share.
        if (f.name == "output" || f.name == "frames" || f.name == "plugin" || IsFarmFlag(f.name))
            continue;
        // Only these two of the flags passed on are treated as paths. Another flag that takes a
        // file would need adding here, or its value would stay relative.
        const bool path = f.name == "input" || f.name == "strings";
        // Name and value are joined with = so that a value starting with "-" cannot be read as a
        // flag. Given in /data, --strings de.txt becomes --strings=/data/de.txt.
        render.push_back("--" + f.name +
                         (f.has_value ? "=" + (path ? Absolute(f.value) : f.value) : ""));
    }
    // Flags outside the specs are the effect's parameters. Submit has resolved them against the
    // session by now, so they go on as they were typed.
    for (const ParsedFlag &f : parsed.unknown)
        render.push_back("--" + f.name + (f.has_value ? "=" + f.value : ""));
    // The values found by Submit's one probe are added only where the user gave none; flags the
    // user did give were copied by the loop above, so neither appears twice.
    if (job.video) {
        if (!parsed.Has("fps"))
            render.push_back("--fps=" + FormatRational(job.video->fps));
        if (!parsed.Has("pixel-aspect"))
            render.push_back("--pixel-aspect=" + std::to_string(job.render.pixel_aspect.num) + "/" +
                             std::to_string(job.render.pixel_aspect.den));
    }
    // With --cpus-per-task 8 the tasks get --threads=8; with --threads 4 beside it, that flag was
    // copied above and 4 stands.
    if (cpus > 0 && !parsed.Has("threads"))
        render.push_back("--threads=" + std::to_string(cpus));
    return render;
}

// Says when the chunk makes tasks too short, from the probe frame's time.
void ChunkNote(const farm::SubmitPlan &plan)
{
    const FarmRecord &record = plan.record;
    // Zero or less means there is nothing to suggest.
    if (plan.suggested_chunk <= 0)
        return;
    const int64_t count = record.chunks.last - record.chunks.first + 1;
    const double task = static_cast<double>(record.chunks.chunk) * plan.frame_seconds;
    // Take 240 frames of 0.01 s and a chunk of 24, so a task of 0.24 s. A suggestion of 200 gives
    // the second note, with tasks of about 2 s. A suggestion of 1000 is more than there are
    // frames, so the first note names 240, the whole range in one task.
    if (plan.suggested_chunk >= count)
        std::printf("note: a frame took %.3f s here, so all %lld frames are about %.1f s of "
                    "work, less than Slurm takes to start a few tasks: --chunk %lld (one "
                    "task) does them, or ondula animate here\n",
                    plan.frame_seconds, static_cast<long long>(count),
                    static_cast<double>(count) * plan.frame_seconds, static_cast<long long>(count));
    else
        std::printf("note: a frame took %.3f s here, so a task of %lld frames works about "
                    "%.1f s, and Slurm takes seconds to start each one: --chunk %lld makes "
                    "tasks of about %.0f s\n",
                    plan.frame_seconds, static_cast<long long>(record.chunks.chunk), task,
                    static_cast<long long>(plan.suggested_chunk),
                    static_cast<double>(plan.suggested_chunk) * plan.frame_seconds);
}

// The frames' range as sbatch's --array takes it, without listing them.
std::string AllTasks(int64_t tasks)
{
    // Task numbers start at 0, so ten tasks give 0-9 and a single one gives 0. There must be at
    // least one task.
    return tasks == 1 ? std::string("0") : "0-" + std::to_string(tasks - 1);
}

// Goes from the command line to a submitted job in one pass: flags, session, video probe,
// parameters and frame range, then PlanSubmit for the record and scripts, and SubmitJob last. A
// mistake found on the way returns before any job is submitted. A dry run shares the whole path up
// to the plan, so it refuses the same mistakes.
int Submit(const Args &given)
{
    // --sbatch=ARG may come many times and its value starts with "-", so it
    // is taken out before the other flags are parsed.
    Args args;
    // Keeps the checked options in the order they were given.
    std::vector<std::string> extra;
    Failure failure;
    for (const std::string &arg : given) {
        // Finding the prefix at position 0 is a starts-with test. The prefix is 9 characters long,
        // so --sbatch=--mem=4G leaves --mem=4G to be checked.
        if (arg.rfind("--sbatch=", 0) == 0) {
            std::string option;
            if (!farm::CheckSbatchOption(arg.substr(9), &option, &failure))
                return Fail("farm", failure);
            extra.push_back(option);
        } else if (arg == "--sbatch") {
            // The form with a separate value is refused, because the next word would start with
            // "--" and look like a flag of submit's own.
            return Usage("give sbatch options as --sbatch=OPTION, e.g. --sbatch=--mem=4G");
        } else {
            args.push_back(arg);
        }
    }
    std::vector<FlagSpec> specs;
    // quiet is left out here because it is added again below. skip-complete does not fit a farm
    // job, which renders its frames again even when files are already at the output.
    for (const FlagSpec &flag : AnimateFlags())
        if (flag.name != "skip-complete" && flag.name != "quiet")
            specs.push_back(flag);
    for (const char *name : {"chunk", "partition", "time", "cpus-per-task", "work"})
        specs.push_back({name, true});
    specs.push_back({"dry-run", false});
    specs.push_back({"quiet", false});
    ParsedArgs parsed;
    if (!ParseArgs(args, specs, &parsed, &failure))
        return Fail("farm", failure);
    if (parsed.Has("help")) {
        std::printf("%s%s", kUsage, ExitCodeHelp());
        return ExitOk;
    }
    if (!parsed.positional.empty())
        return Usage("unexpected argument \"" + parsed.positional.front() + "\"");

    // The render flags as animate reads them, to refuse mistakes now rather
    // than in every task.
    ParsedArgs shared = parsed;
    // Only the copy loses these flags. parsed must stay whole, since the code below and
    // RenderWords still read fps, frames and the farm's own flags from it.
    std::erase_if(shared.flags, [&](const ParsedFlag &f) {
        return f.name == "fps" || f.name == "frames" || f.name == "writers" || IsFarmFlag(f.name);
    });
    farm::SubmitRequest request;
    // A reference into the request, so whatever is set on job from here on reaches PlanSubmit with
    // it.
    AnimationJob &job = request.job;
    RenderOptions options;
    if (!ParseRenderOptions(shared, &options, &failure))
        return Fail("farm", failure);
    job.input_path = options.input_path;
    job.render = options.render;
    if (options.output_path.empty())
        return Usage("--output is needed: a clip (" + ClipExtensions() +
                     ") or numbered "
                     "PNG files such as out/frame_%04d.png");
    // Read here for inputs that are not video. For a video the probe's rate replaces this one
    // further down.
    if (const ParsedFlag *f = parsed.Find("fps"))
        if (!ParseFrameRate(f->value, &job.fps, &failure))
            return Fail("farm", "fps", failure);
    if (const ParsedFlag *f = parsed.Find("chunk"))
        if (!ParseInteger(f->value, 1, 100000000, &request.chunk, &failure))
            return Fail("farm", "chunk", failure);
    // 0 stands for "not given", which the range 1 to 4096 keeps distinct from a real value. The
    // upper bound also makes the later cast to unsigned lossless.
    int64_t cpus = 0;
    if (const ParsedFlag *f = parsed.Find("cpus-per-task"))
        if (!ParseInteger(f->value, 1, 4096, &cpus, &failure))
            return Fail("farm", "cpus-per-task", failure);

    job.output_path = Absolute(options.output_path);
    // Decides the shape of the whole job: a clip needs an assemble job after the tasks, while
    // numbered PNG files are finished once the tasks are.
    const bool clip = IsClipOutput(job.output_path);
    if (!clip) {
        // Two tests for two messages: the first refuses a name that is neither a clip nor a
        // pattern, the second says what is wrong with a pattern.
        if (!IsFramePattern(job.output_path))
            return Usage("--output: a clip (" + ClipExtensions() +
                         ") or numbered PNG "
                         "files such as out/frame_%04d.png");
        if (!CheckFramePattern(job.output_path, &failure))
            return Fail("farm", "output", failure);
    }
    if (!job.input_path.empty())
        job.input_path = Absolute(job.input_path);
    // The clip the assemble job writes must not be the input the tasks read.
    if (clip && !job.input_path.empty() && SameFile(job.input_path, job.output_path)) {
        OutputIsInput(job.output_path, &failure);
        return Fail("farm", failure);
    }

    // The session renders the probe frame with the threads a task gets.
    SessionOptions session_options;
    session_options.envelope = options.envelope;
    // An explicit --threads wins over --cpus-per-task, the same order as in RenderWords, so the
    // frame timed here is rendered as a task would render it. With neither given, 0 is passed on.
    session_options.threads = options.threads != 0 ? options.threads : static_cast<unsigned>(cpus);
    // Messages from the effect are dropped, so they do not mix with what submit prints.
    session_options.show_message = [](const std::string &) {};
    auto session = OpenSession(parsed, session_options, &failure);
    if (session == nullptr)
        return Fail("farm", failure);
    // The pointer is tested again below: a given range is parsed now, but the default one has to
    // wait until the input has been probed.
    const ParsedFlag *frames = parsed.Find("frames");
    if (frames != nullptr && !ParseFrameRange(frames->value, &job.first, &job.last, &failure))
        return Fail("farm", "frames", failure);
    // A video input is probed here, once: its rate and pixel aspect go to
    // every task and to the assemble job as flags, so that none of them can
    // read the input at another rate than the others, and its frames are
    // the default range.
    {
        // Tells the probe where a given range starts; it stays empty when --frames is absent.
        std::optional<int64_t> first;
        if (frames != nullptr)
            first = job.first;
        if (!ProbeVideoInput(parsed, first, &job.video, &failure))
            return Fail("farm", failure);
        if (job.video) {
            // Must happen before ResolveParamTracks and DefaultFrames, which both take job.fps.
            // Set later, the keyframes would be resolved at a different rate from the one the
            // tasks are given.
            job.fps = job.video->fps;
            if (!parsed.Has("pixel-aspect"))
                job.render.pixel_aspect = job.video->sample_aspect;
            for (const std::string &note : job.video->notes)
                Note("farm", note);
        }
    }
    if (!ResolveParamTracks(parsed, session->FlagParameters(), specs, job.fps, &job.tracks,
                            &failure))
        return Fail("farm", failure);
    // The last frame is inclusive, hence the minus one: a video of 48 frames starting at 1001 ends
    // at 1048. Other inputs get their range from DefaultFrames.
    if (frames == nullptr && job.video) {
        job.first = job.video->first;
        job.last = job.video->first + job.video->frames - 1;
    } else if (frames == nullptr &&
               !DefaultFrames(job.input_path, job.fps, &job.first, &job.last, &failure)) {
        return Fail("farm", failure);
    }
    // Frames past a video's end would fail in their tasks, after the others
    // had rendered for nothing.
    if (job.video && !CheckVideoRange(*job.video, job.first, job.last, &failure))
        return Fail("farm", failure);

    if (const ParsedFlag *f = parsed.Find("work"))
        request.work = Absolute(f->value);
    if (const ParsedFlag *f = parsed.Find("partition"))
        request.sbatch.push_back("--partition=" + f->value);
    if (const ParsedFlag *f = parsed.Find("time"))
        request.sbatch.push_back("--time=" + f->value);
    if (cpus > 0)
        request.sbatch.push_back("--cpus-per-task=" + std::to_string(cpus));
    // The user's own options follow those made from submit's flags.
    request.sbatch.insert(request.sbatch.end(), extra.begin(), extra.end());

    request.program = ThisProgram();
    if (request.program.empty())
        return Fail("farm", ExitInternal, "cannot tell where this program is");
    // Has to come after the probe, because it reads job.video and the pixel aspect that were set
    // there.
    request.render_flags = RenderWords(parsed, job, cpus);

    farm::SubmitPlan plan;
    // Takes the open session as well as the request, because one frame is rendered here to time
    // it. The plan carries the record, the script texts and the suggested chunk.
    if (!farm::PlanSubmit(*session, request, &plan, &failure))
        return Fail("farm", failure);
    // A reference into the plan and not a copy. SubmitJob below gets the plan by pointer, so the
    // lines printed afterwards show the record as SubmitJob left it.
    const FarmRecord &record = plan.record;
    Slurm slurm;
    // Prints the same script texts and options a real submission would use, then returns before
    // Slurm is looked for, so a dry run also works on a machine without it.
    if (parsed.Has("dry-run")) {
        std::printf("# %s\n%s\n", record.TaskScriptPath().c_str(), plan.task_script.c_str());
        if (clip)
            std::printf("# %s\n%s\n", record.AssembleScriptPath().c_str(),
                        plan.assemble_script.c_str());
        std::printf(
            "# submitted with\n%s\n",
            farm::ShellCommand(
                slurm.SubmitCommand(farm::TaskOptions(record, 0, AllTasks(record.chunks.Tasks())),
                                    record.TaskScriptPath()))
                .c_str());
        if (clip)
            std::printf("%s\n", farm::ShellCommand(slurm.SubmitCommand(farm::AssembleOptions(
                                                                           record, 0, "TASKS_JOB"),
                                                                       record.AssembleScriptPath()))
                                    .c_str());
        ChunkNote(plan);
        return ExitOk;
    }
    // From here on Slurm is required; a missing one is reported before SubmitJob starts.
    if (!Slurm::Find(&slurm, &failure))
        return Fail("farm", failure);
    farm::Attempt attempt;
    if (!farm::SubmitJob(slurm, &plan, &attempt, &failure))
        return Fail("farm", failure);
    std::printf("submitted job %s: %lld tasks of %lld frames (%lld to %lld)\n",
                attempt.array_job.c_str(), static_cast<long long>(record.chunks.Tasks()),
                static_cast<long long>(record.chunks.chunk), static_cast<long long>(job.first),
                static_cast<long long>(job.last));
    if (clip)
        std::printf("assemble job %s writes %s once every task has succeeded\n",
                    attempt.assemble_job.c_str(), job.output_path.c_str());
    std::printf("farm folder %s\nfollow it with: ondula farm status %s\n", record.folder.c_str(),
                attempt.array_job.c_str());
    ChunkNote(plan);
    return ExitOk;
}

// JOB: a job id or a farm folder; its record.
bool Locate(const Args &args, const char *what, Slurm *slurm, FarmRecord *record, int *code)
{
    // A false return means the caller is finished and must return *code as it stands. That is not
    // necessarily an error, since --help also returns false, with ExitOk. On true both slurm and
    // record are filled and *code is left alone.
    Failure failure;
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
    // A job id names its folder through Slurm.
    std::string folder = farm::IsJobId(args[0]) ? std::string() : Absolute(args[0]);
    // The order of the tests matters: Slurm must be found before it can be asked for a job's
    // folder, and the record can only be read once the folder is known. A farm folder given by
    // path skips the middle step. Slurm is needed for a folder too, because status, cancel and
    // retry all go on to use it.
    if (!Slurm::Find(slurm, &failure) ||
        (folder.empty() && !farm::FindFarmFolder(*slurm, args[0], &folder, &failure)) ||
        !farm::ReadRecord(folder, record, &failure)) {
        *code = Fail("farm", failure);
        return false;
    }
    return true;
}

// Both ends are included: 0 and 23 give 0-23, while 5 and 5 give just 5.
std::string Frames(int64_t first, int64_t last)
{
    return first == last ? std::to_string(first)
                         : std::to_string(first) + "-" + std::to_string(last);
}

std::string FrameList(const std::vector<int64_t> &frames)
{
    // Text over 60 characters is cut to 57 plus three dots, so the result stays within 60. The cut
    // can fall inside a number, which makes this fit for reading only, not for passing to sbatch.
    std::string text = farm::ArraySpec(frames);
    if (text.size() > 60)
        text = text.substr(0, 57) + "...";
    return text;
}

// The state of a Slurm job as status shows it.
std::string JobState(const std::string &state, const std::string &reason)
{
    // FORGOTTEN takes precedence over a reason. Slurm writes None when it has no reason, so that
    // word is left out: PENDING with the reason Resources reads PENDING (Resources), and RUNNING
    // with None stays RUNNING.
    std::string text = state;
    if (state == "FORGOTTEN")
        text += " (Slurm no longer knows it)";
    else if (!reason.empty() && reason != "None")
        text += " (" + reason + ")";
    return text;
}

// The exit code says whether the status could be collected, not how the job stands: failed tasks
// are reported in the text and the command still ends with ExitOk.
int Status(const Args &args)
{
    Slurm slurm;
    FarmRecord record;
    int code = ExitOk;
    if (!Locate(args, "status", &slurm, &record, &code))
        return code;
    FarmStatus status;
    Failure failure;
    if (!farm::CollectStatus(record, slurm, &status, &failure))
        return Fail("farm", failure);
    int64_t pending = 0, running = 0, failed = 0, done = 0;
    for (const farm::TaskStatus &t : status.tasks) {
        // Active is tested first, so a task Slurm still holds is not counted as failed or done. An
        // active state other than PENDING counts as running. Each task lands in exactly one of the
        // four counters, so they add up to the total printed below.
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
        // Finished tasks appear only in the counts, which keeps the list to those that need
        // watching or a retry.
        if (!t.active && !t.failed)
            continue;
        std::string line = "  task " + std::to_string(t.task) + " (job " + t.job + ", frames " +
                           Frames(t.first, t.last) + "): " + JobState(t.state, t.reason);
        if (t.failed)
            line += ", frames missing: " + FrameList(t.missing);
        std::error_code ec;
        // The log is named only when the file is there, since a task that failed before it started
        // may not have one. The overload with an error code keeps exists from throwing on an
        // unreadable folder.
        if (t.failed && !t.log.empty() && fs::exists(PathOf(t.log), ec))
            line += ", log " + t.log;
        std::printf("%s\n", line.c_str());
    }
    // Jobs that write numbered PNG files have no assemble job, so this line is left out for them.
    if (record.assemble) {
        std::string line = "assemble job " + status.assemble_job + ": " +
                           JobState(status.assemble_state, status.assemble_reason);
        // Explains an assemble job that is over without its clip. COMPLETED is Slurm's word for a
        // job that ended well, so when the clip still does not count as done, the file at the
        // output is what differs.
        if (!status.assemble_active && !status.clip_done) {
            if (status.assemble_state == "COMPLETED")
                line += ", but the clip at the output is not the one it wrote";
            std::error_code ec;
            if (!status.assemble_log.empty() && fs::exists(PathOf(status.assemble_log), ec))
                line += ", log " + status.assemble_log;
        }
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
    farm::CancelResult result;
    Failure failure;
    // The record is passed by pointer, so CancelJob can change it. The message that no task runs
    // rests on this call having succeeded; when it fails, only the failure is reported.
    if (!farm::CancelJob(&record, slurm, &result, &failure))
        return Fail("farm", failure);
    // Cancelling a job that has already ended is not an error: the wording changes and the exit
    // code stays ExitOk.
    std::printf("%s: no task runs; %lld of %lld frames are complete",
                result.was_active ? "cancelled" : "nothing was running",
                static_cast<long long>(result.status.frames_done),
                static_cast<long long>(result.status.frames_total));
    if (result.removed > 0)
        std::printf(", %d partial file%s removed", result.removed, result.removed == 1 ? "" : "s");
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
    farm::RetryResult result;
    Failure failure;
    if (!farm::RetryJob(&record, slurm, &result, &failure))
        return Fail("farm", failure);
    // With nothing to do no job was submitted, so the ids in result.attempt must not be printed.
    if (result.nothing_to_do) {
        std::printf("nothing to retry: every frame is complete%s\n",
                    record.assemble ? " and the clip is written" : "");
        return ExitOk;
    }
    // The task list can be empty although there is work: when the frames are complete and only the
    // clip is missing, the assemble job is submitted alone. Its line then drops the words about
    // waiting for tasks.
    if (!result.tasks.empty())
        std::printf("submitted job %s: task%s %s again (%lld frames)\n",
                    result.attempt.array_job.c_str(), result.tasks.size() == 1 ? "" : "s",
                    farm::ArraySpec(result.tasks).c_str(), static_cast<long long>(result.frames));
    if (record.assemble)
        std::printf("assemble job %s writes %s%s\n", result.attempt.assemble_job.c_str(),
                    record.output.c_str(), result.tasks.empty() ? "" : " once they have succeeded");
    return ExitOk;
}

// `ondula farm task`: animate's flags, the frames of one task that the job
// has not rendered, each recorded as it is written.
int Task(const Args &args)
{
    // Nothing is rendered in this function. It describes how the subcommand differs from animate,
    // and RunAnimateCommand does the parsing and the rendering.
    AnimateVariant variant;
    variant.command = "farm task";
    variant.usage = kTaskUsage;
    variant.flags = {{"job", true}};
    // Returning a value ends the command with that exit code, and nullopt lets it go on. The
    // ranges stored in runs are the frames still to be rendered.
    variant.prepare = [](const ParsedArgs &parsed, bool frames_given, AnimationJob *job,
                         std::vector<std::pair<int64_t, int64_t>> *runs) -> std::optional<int> {
        const ParsedFlag *folder = parsed.Find("job");
        // The frame range must be given outright, because animate's default range would not be
        // this task's share.
        if (folder == nullptr || !frames_given)
            return Fail("farm task", ExitUsage, "--job DIR and --frames A-B are needed");
        farm::TaskWork work;
        Failure failure;
        // Given the task's whole range, this fills in the ledger and the runs that remain to be
        // done.
        if (!farm::StartTask(folder->value, job->output_path, job->first, job->last, &work,
                             &failure))
            return Fail("farm task", failure);
        *runs = work.runs;
        // Both captures are copies, since work ends with this call while the callback is used
        // later, during the render. An entry is added only for a frame that has been written, so
        // after a broken run the ledger still tells which frames are missing.
        job->frame_written = [ledger = work.ledger, pattern = job->output_path](int64_t frame) {
            ledger->Add(frame, FramePath(pattern, frame));
        };
        return std::nullopt;
    };
    return RunAnimateCommand(args, &variant);
}

// `ondula farm assemble`: animate's flags, the frames read from --rendered
// instead of rendered, into a clip; with --job, the farm job's own frames
// and a record of its clip.
int Assemble(const Args &args)
{
    // Carries the farm record from prepare to finish, two separate closures that share it through
    // this pointer. The optional inside stays empty unless --job was given and StartAssemble
    // accepted it.
    auto record = std::make_shared<std::optional<FarmRecord>>();
    AnimateVariant variant;
    variant.command = "farm assemble";
    variant.usage = kAssembleUsage;
    variant.flags = {{"rendered", true}, {"job", true}};
    // The parameter for the runs has no name because it is not used: assemble reads finished
    // frames and has none of its own to pick.
    variant.prepare = [record](const ParsedArgs &parsed, bool frames_given, AnimationJob *job,
                               std::vector<std::pair<int64_t, int64_t>> *) -> std::optional<int> {
        const char *command = "farm assemble";
        // A pattern of PNG files is a valid output for animate but not here, so it has to be
        // refused separately.
        if (!IsClipOutput(job->output_path))
            return Fail(command, ExitUsage,
                        "--output: a clip (" + ClipExtensions() + ") is needed");
        const ParsedFlag *rendered = parsed.Find("rendered");
        if (!frames_given || rendered == nullptr)
            return Fail(command, ExitUsage, "--rendered PATTERN and --frames A-B are needed");
        Failure failure;
        if (!CheckFramePattern(rendered->value, &failure))
            return Fail(command, "rendered", failure);
        // This is what makes the job read frames from files instead of rendering them.
        job->rendered_frames = rendered->value;
        // Without --job the numbered files are taken as they are. With it, StartAssemble checks
        // the output, the pattern and the range against the farm job's record, and a mismatch ends
        // the command before any encoding.
        if (const ParsedFlag *folder = parsed.Find("job")) {
            FarmRecord farm_record;
            if (!farm::StartAssemble(folder->value, job->output_path, rendered->value, job->first,
                                     job->last, &farm_record, &failure))
                return Fail(command, failure);
            *record = std::move(farm_record);
        }
        return std::nullopt;
    };
    variant.finish = [record](const AnimationJob &) -> std::optional<int> {
        Failure failure;
        // The clip is recorded only for a farm job; without --job the optional is empty and the
        // second half of the test does not run. A record that cannot be written makes the command
        // fail.
        if (record->has_value() && !farm::FinishAssemble(**record, &failure))
            return Fail("farm assemble", failure);
        return std::nullopt;
    };
    // The variant lives on this function's stack, which is enough because the call returns only
    // when the command is over.
    return RunAnimateCommand(args, &variant);
}

}  // namespace

// Picks the subcommand by its first word and hands it the remaining arguments, so each one parses
// its own flags and its exit code is returned unchanged.
int RunFarm(const Args &args)
{
    if (args.empty())
        return Usage("a subcommand is needed: submit, status, cancel or retry (see ondula farm "
                     "--help)");
    const std::string &sub = args.front();
    // Valid because the empty case has returned above; with a single argument the range is simply
    // empty.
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
    if (sub == "task")
        return Task(rest);
    if (sub == "assemble")
        return Assemble(rest);
    std::string message = "unknown subcommand \"" + sub + "\"";
    // The list repeats the names compared above, so a new subcommand has to be added in both
    // places to be suggested. An empty answer means no name was close enough, and the message then
    // goes without a suggestion.
    const std::string nearest =
        NearestName(sub, {"submit", "status", "cancel", "retry", "task", "assemble"});
    if (!nearest.empty())
        message += "; did you mean " + nearest + "?";
    return Usage(message + " (see ondula farm --help)");
}

}  // namespace minihost::cli
