// The ondula commands. Each takes the arguments after its name and returns
// the process exit code (see ExitCode in options.h).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "minihost/cli/options.h"
#include "minihost/jobs/animation.h"

namespace minihost::cli {

using Args = std::vector<std::string>;

struct Command {
    const char *name;
    const char *summary;  // one line for `ondula --help`
    int (*run)(const Args &args);
};

int RunAbout(const Args &args);
int RunParams(const Args &args);
int RunRender(const Args &args);
int RunInfo(const Args &args);
int RunAnimate(const Args &args);
int RunDemo(const Args &args);
int RunFarm(const Args &args);

// A command on animate's flags (the farm's task and assemble steps): its
// name in messages, its help's first lines, the flags it takes in place of
// --skip-complete, and what it adds to the job.
struct AnimateVariant {
    const char *command = "";
    const char *usage = "";
    std::vector<FlagSpec> flags;
    // With the job read from the flags (`frames_given`: --frames was):
    // checks and completes it and narrows *runs, the runs of frames to
    // render (all of them at first; none left: nothing to do). An exit code
    // ends the command, after its message.
    std::function<std::optional<int>(const ParsedArgs &parsed, bool frames_given, AnimationJob *job,
                                     std::vector<std::pair<int64_t, int64_t>> *runs)>
        prepare;
    // Once every run is written.
    std::function<std::optional<int>(const AnimationJob &job)> finish;
};

// `ondula animate`, or (with a variant) a command built on it.
int RunAnimateCommand(const Args &args, const AnimateVariant *variant);
// The flags `ondula animate` takes.
std::vector<FlagSpec> AnimateFlags();
int RunPreview(const Args &args);

// Every command, in the order `ondula --help` lists them.
const std::vector<Command> &Commands();

}  // namespace minihost::cli
