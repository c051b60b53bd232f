// Submitting a farm job: its folders and scripts, the sbatch options of its
// tasks and of its assemble job, and one submission of both.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "minihost/farm/record.h"
#include "minihost/farm/slurm.h"

namespace minihost::farm {

// Whether a file can be created in `folder` (made when missing).
bool CheckWritable(const std::string &folder, std::string *error);

// Writes a job script at `path`, executable.
bool WriteText(const std::string &path, const std::string &text, std::string *error);

// Options sbatch takes from the farm itself, refused when the user adds them.
bool IsFarmOwnOption(const std::string &arg);

// The sbatch options of the tasks (the array `array`) and of the assemble
// job that runs after the job `after` (none when empty).
std::vector<std::string> TaskOptions(const FarmRecord &record, const std::string &array,
                                     const std::string &name);
std::vector<std::string> AssembleOptions(const FarmRecord &record, const std::string &after,
                                         const std::string &name);

// The Slurm job name of a farm job, from its output's name.
std::string JobName(const FarmRecord &record);

// Submits the tasks `tasks` and, for a clip, the assemble job after them;
// records the submission. On a failed assemble submission the tasks are
// cancelled again, so that nothing runs without its clip.
bool SubmitAttempt(const Slurm &slurm, FarmRecord *record, const std::vector<int64_t> &tasks,
                   Attempt *attempt, std::string *error);

}  // namespace minihost::farm
