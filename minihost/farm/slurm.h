// The Slurm client programs, run by path with argument vectors: sbatch to
// submit, squeue to follow the state of every task, scancel to stop.
#pragma once

#include <string>
#include <vector>

namespace minihost::farm {

// One job, or one task of a job array, as squeue shows it.
struct JobRow {
    std::string id;       // "12" or "12_3"
    int64_t task = -1;    // the array task's number; -1 for a plain job
    std::string state;    // PENDING, RUNNING, COMPLETED, FAILED, CANCELLED, ...
    std::string reason;   // why it waits or why it ended ("None" when neither)
    long uid = -1;
    std::string command;  // the job script's path
};

// States in which a job may still run (or is still being stopped).
bool IsActiveState(const std::string &state);

// A job id as Slurm prints it: digits.
bool IsJobId(const std::string &text);

class Slurm {
public:
    // Finds sbatch, squeue and scancel on PATH; false with a one-line *error.
    static bool Find(Slurm *slurm, std::string *error);

    // sbatch OPTIONS SCRIPT; the new job's id.
    bool Submit(const std::vector<std::string> &options, const std::string &script,
                std::string *job_id, std::string *error) const;
    // Every row of job `id`, finished ones too. *known is false when Slurm
    // no longer knows the job (it forgets finished jobs after MinJobAge).
    bool Query(const std::string &id, std::vector<JobRow> *rows, bool *known,
               std::string *error) const;
    bool Cancel(const std::vector<std::string> &ids, std::string *error) const;

    // The sbatch command line for OPTIONS SCRIPT, as words.
    std::vector<std::string> SubmitCommand(const std::vector<std::string> &options,
                                           const std::string &script) const;

    std::string sbatch = "sbatch", squeue = "squeue", scancel = "scancel";
};

}  // namespace minihost::farm
