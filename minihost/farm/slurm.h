// The Slurm client programs, run by path with argument vectors: sbatch to
// submit, squeue to follow the state of every task, scancel to stop,
// scontrol for the cluster's limits.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "minihost/platform/failure.h"

namespace minihost::farm {

// One job, or one task of a job array, as squeue shows it.
struct JobRow {
    std::string id;         // the job's own id: a task of an array has one too
    std::string array_job;  // the array's id (the job's own for a plain job)
    int64_t task = -1;      // the array task's number; -1 for a plain job
    std::string state;      // PENDING, RUNNING, COMPLETED, FAILED, CANCELLED, ...
    std::string reason;     // why it waits or why it ended ("None" when neither)
    std::string name;       // the job's name
};

// States in which a job may still run (or is still being stopped).
bool IsActiveState(const std::string &state);

// A job id as Slurm prints it: digits.
bool IsJobId(const std::string &text);

// One row of squeue's output in the form Query asks for; false for a line
// of any other form.
bool ParseJobRow(const std::string &line, JobRow *row);

// An option for sbatch that a user adds (--sbatch=ARG), checked against the
// options a farm job may take and written out in full: sbatch takes any
// unambiguous start of an option's name, so "--arr=0-5" is --array. A long
// option of the list (or the start of just one of them), with "=VALUE" when
// it takes one; false with *failure (Usage) for anything else.
bool CheckSbatchOption(const std::string &arg, std::string *option, Failure *failure);

class Slurm {
public:
    // Finds sbatch, squeue, scancel and scontrol on PATH; false with
    // *failure (Usage).
    static bool Find(Slurm *slurm, Failure *failure);

    // sbatch OPTIONS SCRIPT; the new job's id. Submit fails as Output, the
    // questions and Cancel as Input.
    bool Submit(const std::vector<std::string> &options, const std::string &script,
                std::string *job_id, Failure *failure) const;
    // Every row of this user's jobs named one of `names`, finished ones too
    // for as long as Slurm remembers them. The names are the farm's own, so
    // a job that took the id of one Slurm lost is never among them, and
    // nothing in the rows is text a user chose.
    bool Query(const std::vector<std::string> &names, std::vector<JobRow> *rows,
               Failure *failure) const;
    // The farm folder's path and the job name of job `id`, from the script
    // path Slurm keeps for it. *known is false when Slurm does not know it;
    // another user's job is refused.
    bool Describe(const std::string &id, std::string *script, std::string *name, bool *known,
                  Failure *failure) const;
    bool Cancel(const std::vector<std::string> &ids, Failure *failure) const;
    // The cluster's MaxArraySize (task numbers run below it); 0 when it
    // cannot be read.
    int64_t MaxArraySize() const;

    // The sbatch command line for OPTIONS SCRIPT, as words.
    std::vector<std::string> SubmitCommand(const std::vector<std::string> &options,
                                           const std::string &script) const;

    std::string sbatch = "sbatch", squeue = "squeue", scancel = "scancel", scontrol = "scontrol";
};

}  // namespace minihost::farm
