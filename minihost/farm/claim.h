// One output, one farm job: a claim file beside the output names the farm
// job that writes it. Submit makes it in one exclusive step, after the job's
// record, so that of two jobs sent to one output only one is accepted, and
// the tasks and the assemble job write only while it still names theirs.
// A claim whose farm folder no longer holds that job (the folder was
// removed) is taken over by the next submit.
#pragma once

#include <string>

#include "minihost/farm/record.h"

namespace minihost::farm {

// ".NAME.ondula-farm" beside the output NAME (a clip or a frame pattern).
std::string ClaimPath(const std::string &output);

// Makes the output this farm job's. False with *failure (Output) naming the
// job that holds it.
bool ClaimOutput(const FarmRecord &record, Failure *failure);
// Whether the claim still names this job; *failure (Output) says whose it is
// if not.
bool HoldsOutput(const FarmRecord &record, Failure *failure);
// Removes the claim if it names this job (a submit that failed).
void ReleaseOutput(const FarmRecord &record);

}  // namespace minihost::farm
