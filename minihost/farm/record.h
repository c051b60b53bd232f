// What a farm job's folder remembers of it (the file "farm.job"): the frames,
// where they go, the options every submission passes to sbatch, and the
// Slurm jobs of each submission. Slurm forgets finished jobs after a while;
// this file and the frames on disk are what stays.
#pragma once

#include <string>
#include <vector>

#include "minihost/farm/script.h"

namespace minihost::farm {

struct Attempt {
    std::string array_job;     // the job array's id
    std::string assemble_job;  // empty: none
    std::vector<int64_t> tasks;
};

struct FarmRecord {
    Chunks chunks;
    std::string output;  // the clip, or the numbered PNG files asked for
    std::string frames;  // the numbered PNG files the tasks write
    std::string folder;  // the farm folder: scripts, logs, this record
    bool assemble = false;  // a clip: an assemble job follows the tasks
    std::vector<std::string> sbatch;  // options for every sbatch call
    std::vector<Attempt> attempts;    // the first submission, then each retry
    bool cancelled = false;

    std::string TaskScriptPath() const { return folder + "/task.sh"; }
    std::string AssembleScriptPath() const { return folder + "/assemble.sh"; }
    std::string RecordPath() const { return folder + "/farm.job"; }
    std::string LogFolder() const { return folder + "/logs"; }
};

// Written to a temporary name and renamed over the record.
bool WriteRecord(const FarmRecord &record, std::string *error);
// The record in `folder`; false with a one-line *error.
bool ReadRecord(const std::string &folder, FarmRecord *record, std::string *error);

}  // namespace minihost::farm
