// The two steps a farm job's Slurm jobs run: a task renders the frames of
// its range that this job has not rendered yet and records each as it is
// written; the assemble job checks that every frame is this job's, encodes
// them, and records the clip. Both write only while the output is still
// this job's.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "minihost/farm/ledger.h"
#include "minihost/farm/record.h"
#include "minihost/platform/failure.h"

namespace minihost::farm {

struct TaskWork {
    FarmRecord record;
    int64_t task = 0;
    // The runs of the range that this job has not rendered.
    std::vector<std::pair<int64_t, int64_t>> runs;
    // Where each frame written is recorded (shared with the writers).
    std::shared_ptr<FrameLedger> ledger;
};

// The task of the farm job in `folder` whose frames are `first` to `last`,
// written to `frames` (the job's own pattern).
bool StartTask(const std::string &folder, const std::string &frames, int64_t first, int64_t last,
               TaskWork *work, Failure *failure);

// The assemble job of the farm job in `folder`, writing `output` from the
// frames `rendered`, `first` to `last`: every one of them must be a frame
// this job's tasks recorded.
bool StartAssemble(const std::string &folder, const std::string &output,
                   const std::string &rendered, int64_t first, int64_t last, FarmRecord *record,
                   Failure *failure);
// Once the clip is in place.
bool FinishAssemble(const FarmRecord &record, Failure *failure);

}  // namespace minihost::farm
