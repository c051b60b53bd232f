// A farm job's state: Slurm's word for every task and for the assemble job,
// checked against the frames on disk. Slurm's word alone is not enough: a
// task whose steps failed can still be reported COMPLETED, so a finished
// task counts as done only when every one of its frames exists and decodes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "minihost/farm/record.h"
#include "minihost/farm/slurm.h"

namespace minihost::farm {

struct TaskStatus {
    int64_t task = 0;
    int64_t first = 0, last = 0;  // its frames
    std::string job;     // "ARRAY_TASK" of its latest submission
    std::string state;   // Slurm's, or FORGOTTEN when Slurm no longer knows it
    std::string reason;
    bool active = false;  // pending or running
    bool failed = false;  // finished without every frame complete
    int64_t frames_done = 0;
    std::vector<int64_t> missing;  // of a finished task: frames missing or broken
    std::string log;
};

struct FarmStatus {
    std::vector<TaskStatus> tasks;
    std::string assemble_job;  // of the latest submission; empty: none
    std::string assemble_state;
    std::string assemble_reason;
    bool assemble_active = false;
    std::string assemble_log;
    int64_t frames_done = 0;
    int64_t frames_total = 0;
    // "running", "done", "failed" or "cancelled".
    std::string state;

    bool Active() const;
};

// The folder of the farm job that Slurm job `id` belongs to (any of its
// jobs: a task array or an assemble job, of any submission), from the
// script path Slurm keeps for it. Refuses another user's job.
bool FindFarmFolder(const Slurm &slurm, const std::string &id, std::string *folder,
                    std::string *error);

// With `decode` false, frames are counted by their files alone (for
// following a job as it stops, when only Slurm's states matter).
bool CollectStatus(const FarmRecord &record, const Slurm &slurm, FarmStatus *status,
                   std::string *error, bool decode = true);

// Removes what a stopped task or assemble job can leave behind: the
// temporary files of frames and of the clip (complete files are renamed
// into place, so these are never a finished frame). The number removed.
int RemovePartialFiles(const FarmRecord &record);

}  // namespace minihost::farm
