// Submitting a farm job: the plan (its record, scripts and a probe of one
// frame), the job itself (its folder, record, the claim on its output and
// the first submission), and each submission after.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "minihost/farm/record.h"
#include "minihost/farm/script.h"
#include "minihost/farm/slurm.h"
#include "minihost/jobs/animation.h"
#include "minihost/platform/failure.h"
#include "minihost/session/session.h"

namespace minihost::farm {

// The most tasks a farm job takes: what its record reads back (Slurm's own
// MaxArraySize goes to 4000001 at most); a cluster's own limit is read at
// submit.
constexpr int64_t kMostTasks = kMaxArrayTasks;

struct SubmitRequest {
    // Its paths absolute; its frames those of the farm job. Its output is
    // the farm job's (a clip or numbered PNG files).
    AnimationJob job;
    int64_t chunk = 24;
    std::string work;                       // the farm folder, absolute; empty: beside the output
    std::vector<std::string> sbatch;        // options for every sbatch call, checked
    std::vector<std::string> render_flags;  // what every task and the assemble job take
    std::string program;                    // this program, by absolute path
};

struct SubmitPlan {
    FarmRecord record;
    std::string task_script;
    std::string assemble_script;
    double frame_seconds = 0;     // one frame rendered and encoded here
    int64_t suggested_chunk = 0;  // a chunk whose tasks work long enough; 0: fine as it is
};

// The seconds a task should work at least: Slurm takes a few to start each
// one, and starts only some each second.
constexpr double kShortestTask = 10;
// What a suggested chunk aims at.
constexpr double kSuggestedTask = 30;

// Checks what can be checked before anything runs (the paths, the task
// count, every frame of a numbered input), renders the first frame twice to
// the null device to see that it renders and what a frame takes here, and
// makes the record and the scripts. Writes nothing.
bool PlanSubmit(Session &session, const SubmitRequest &request, SubmitPlan *plan, Failure *failure);

// The options of the sbatch call that submits the tasks of submission
// `attempt` (the array `array`), and of its assemble job after the job
// `after` (none when empty).
std::vector<std::string> TaskOptions(const FarmRecord &record, std::size_t attempt,
                                     const std::string &array);
std::vector<std::string> AssembleOptions(const FarmRecord &record, std::size_t attempt,
                                         const std::string &after);

// Submits the plan: the farm folder (new or empty) with its record, the
// claim on the output, the scripts, and the first submission. On failure
// nothing of it is left and nothing runs (unless *failure says otherwise).
bool SubmitJob(const Slurm &slurm, SubmitPlan *plan, Attempt *attempt, Failure *failure);

// One submission of `tasks` and, for a clip, the assemble job after them.
// It is recorded before sbatch runs and completed after; whatever was
// submitted and cannot be recorded is cancelled again, so that no job runs
// that the record does not know. *left_running is set when that cancel
// failed too (the message names the jobs).
bool SubmitAttempt(const Slurm &slurm, FarmRecord *record, const std::vector<int64_t> &tasks,
                   Attempt *attempt, bool *left_running, Failure *failure);

// Whether a file can be created in `folder` (made when missing).
bool CheckWritable(const std::string &folder, Failure *failure);

}  // namespace minihost::farm
