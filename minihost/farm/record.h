// What a farm job's folder remembers of it (the file "farm.job"): its own
// id, the frames, where they go, the options every submission passes to
// sbatch, and the Slurm jobs of each submission. Slurm forgets finished
// jobs after a while and may lose recent ones when it restarts; this file,
// the tasks' records of their frames and the claim beside the output are
// what stays.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "minihost/farm/script.h"
#include "minihost/platform/failure.h"

namespace minihost::farm {

// One submission: a job array of `tasks`, and for a clip the assemble job
// after it. It is recorded before sbatch runs and completed with the ids
// after, so a submission whose ids were never written can still be found
// (its jobs carry the farm job's id in their names).
struct Attempt {
    std::string array_job;     // the job array's id; empty: none, or not known
    std::string assemble_job;  // empty: none, or not known
    std::vector<int64_t> tasks;
};

struct FarmRecord {
    std::string id;  // 16 hex digits, new for every farm job
    Chunks chunks;
    std::string output;               // the clip, or the numbered PNG files asked for
    std::string frames;               // the numbered PNG files the tasks write
    std::string folder;               // the farm folder: scripts, logs, records, this file
    bool assemble = false;            // a clip: an assemble job follows the tasks
    std::vector<std::string> sbatch;  // options for every sbatch call
    std::vector<Attempt> attempts;    // the first submission, then each retry
    bool cancelled = false;

    std::string TaskScriptPath() const { return folder + "/task.sh"; }
    std::string AssembleScriptPath() const { return folder + "/assemble.sh"; }
    std::string RecordPath() const { return folder + "/farm.job"; }
    std::string LogFolder() const { return folder + "/logs"; }
    // What the tasks and the assemble job record of their work.
    std::string RecordsFolder() const { return folder + "/records"; }
    std::string TaskRecordPath(int64_t task) const
    {
        return RecordsFolder() + "/task-" + std::to_string(task);
    }
    std::string ClipRecordPath() const { return RecordsFolder() + "/clip"; }
};

// A new farm job's id: 16 hex digits from the system's entropy.
std::string NewFarmId();

// The Slurm job name of submission `attempt` (0 for the first) of a farm
// job: its output's name for people, its id and the submission's number for
// the farm, so that a row of squeue is taken as this job's only when Slurm
// ran it for this job ("ondula-clip.0123456789abcdef.1", ".1.assemble").
std::string SlurmJobName(const FarmRecord &record, std::size_t attempt, bool assemble);
// Back from a name of that form: the farm job's id; false for any other.
bool ParseSlurmJobName(const std::string &name, std::string *farm_id);

// The record, written whole under a temporary name and renamed over it.
// What is written fails as Output, what is read as Input.
bool WriteRecord(const FarmRecord &record, Failure *failure);
// A new farm job's first record, made only when the folder holds none: of
// two submits into one folder, one makes it and the other is refused
// (*taken set) without touching it.
bool CreateRecord(const FarmRecord &record, bool *taken, Failure *failure);
// The record in `folder`.
bool ReadRecord(const std::string &folder, FarmRecord *record, Failure *failure);

// Writes `text` as the file `path`, whole, under a temporary name renamed
// over it.
bool WriteWhole(const std::string &path, const std::string &text, Failure *failure);

// Creates `path` holding `text` only when no file of that name exists, in
// one step: a reader sees it whole or not at all. *exists set (and false
// returned) when one does.
bool CreateExclusively(const std::string &path, const std::string &text, bool *exists,
                       Failure *failure);

}  // namespace minihost::farm
