// A farm job's state, and what stops and resumes it. Slurm's word is taken
// for what still runs, and only for rows of this farm job's own jobs (their
// names carry its id); what is finished is what the job's tasks and its
// assemble job recorded of their own work, checked against the files on
// disk. A frame or a clip that merely exists is not this job's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "minihost/farm/record.h"
#include "minihost/farm/slurm.h"
#include "minihost/platform/failure.h"

namespace minihost::farm {

struct TaskStatus {
    int64_t task = 0;
    int64_t first = 0, last = 0;  // its frames
    std::string job;              // "ARRAY_TASK" of its latest submission; "-" when not known
    std::string state;            // Slurm's, or FORGOTTEN when Slurm does not know it
    std::string reason;
    bool active = false;  // pending or running
    bool failed = false;  // ended without every frame of its own
    int64_t frames_done = 0;
    std::vector<int64_t> missing;  // of a task that ended: frames not rendered by this job
    std::string log;
};

struct FarmStatus {
    std::vector<TaskStatus> tasks;
    std::string assemble_job;  // of the latest submission; "-" when not known
    std::string assemble_state;
    std::string assemble_reason;
    bool assemble_active = false;
    bool clip_done = false;  // the clip at the output is the one this job's assemble job wrote
    std::string assemble_log;
    int64_t frames_done = 0;
    int64_t frames_total = 0;
    // "running", "done", "failed" or "cancelled".
    std::string state;

    bool Active() const;
};

// The folder of the farm job that Slurm job `id` belongs to (any of its
// jobs: a task array or an assemble job, of any submission). Refuses
// another user's job, and a job whose name does not carry the id of the
// farm job in the folder its script is in.
bool FindFarmFolder(const Slurm &slurm, const std::string &id, std::string *folder,
                    Failure *failure);

bool CollectStatus(const FarmRecord &record, const Slurm &slurm, FarmStatus *status,
                   Failure *failure);

// Removes what a killed task or assemble job can leave behind: the
// writers' temporary files of the job's frames and of its clip (complete
// files are renamed into place, so these are never a finished frame), and
// of its record. The number removed.
int RemovePartialFiles(const FarmRecord &record);

struct CancelResult {
    bool was_active = false;
    int removed = 0;  // partial files
    FarmStatus status;
};
// Cancels every job of the farm job that still runs, waits (two minutes at
// most) until none does, then removes the partial files.
bool CancelJob(FarmRecord *record, const Slurm &slurm, CancelResult *result, Failure *failure);

struct RetryResult {
    bool nothing_to_do = false;
    std::vector<int64_t> tasks;  // submitted again
    int64_t frames = 0;          // theirs
    Attempt attempt;
};
// Submits again the tasks that ended without all their frames, for those
// frames alone, and for a clip the assemble job after them. Refused while
// the job runs, and when its output is no longer its own.
bool RetryJob(FarmRecord *record, const Slurm &slurm, RetryResult *result, Failure *failure);

}  // namespace minihost::farm
