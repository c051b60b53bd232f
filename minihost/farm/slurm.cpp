/*
 * Runs the Slurm client programs and turns their output and exit codes into results. Find swaps
 * the bare program names for full paths and is meant to come before the other calls, which use
 * whatever the members hold. Submit, Query and Cancel share one pattern: when RunProgram fails
 * they leave the message to it, and when the program itself fails they quote the last line it
 * printed. They change nothing in the object, so one call does not depend on another.
 */
#include "minihost/farm/slurm.h"

#include <charconv>

#include "minihost/platform/process.h"

namespace minihost::farm {

// Compares whole names, so a state must come without a trailing flag, as Query delivers it. A name
// that is not in the list counts as ended.
bool IsActiveState(const std::string &state)
{
    static const char *const active[] = {
        "PENDING",   "RUNNING",    "SUSPENDED", "COMPLETING", "CONFIGURING", "REQUEUED",
        "REQUEUE_HOLD", "REQUEUE_FED", "RESIZING", "SIGNALING", "STAGE_OUT", "STOPPED",
        "RESV_DEL_HOLD"};
    for (const char *s : active)
        if (state == s)
            return true;
    return false;
}

// With at most 18 digits the number stays below 10^18 and fits a signed 64-bit integer.
bool IsJobId(const std::string &text)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

bool Slurm::Find(Slurm *slurm, std::string *error)
{
    // Pointers to the members let the loop overwrite each name with its path. When a later program
    // is missing, the earlier members have already been replaced.
    for (std::string *program : {&slurm->sbatch, &slurm->squeue, &slurm->scancel}) {
        const std::string path = FindProgram(*program);
        if (path.empty()) {
            *error = *program + " is not on PATH: the farm submits to Slurm (Debian package "
                                "slurm-client), run it where Slurm's commands work";
            return false;
        }
        *program = path;
    }
    return true;
}

std::vector<std::string> Slurm::SubmitCommand(const std::vector<std::string> &options,
                                              const std::string &script) const
{
    // The script goes last because sbatch hands whatever follows it to the script as arguments.
    // Submit relies on --parsable to find the id.
    std::vector<std::string> args = {sbatch, "--parsable"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(script);
    return args;
}

bool Slurm::Submit(const std::vector<std::string> &options, const std::string &script,
                   std::string *job_id, std::string *error) const
{
    ProgramOutput out;
    if (!RunProgram(SubmitCommand(options, script), &out, error))
        return false;
    // --parsable prints "ID" or "ID;CLUSTER".
    std::string id = out.out.substr(0, out.out.find_first_of(";\r\n"));
    // Both tests are needed: "42;main" gives the id "42", while output that does not start with an
    // id counts as a refusal even when the exit code is 0.
    if (out.exit_code != 0 || !IsJobId(id)) {
        const std::string why = LastLine(out.err.empty() ? out.out : out.err);
        *error = "sbatch refused the job" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    *job_id = id;
    return true;
}

bool Slurm::Query(const std::string &id, std::vector<JobRow> *rows, bool *known,
                  std::string *error) const
{
    rows->clear();
    *known = false;
    // One row per array task (-r), in every state (-t all); the script's
    // path last, so that a "|" in it cannot shift the other fields.
    ProgramOutput out;
    // The order of the fields in the format is the order in which fields[0] to fields[5] are read
    // below, so the two have to change together.
    if (!RunProgram({squeue, "--noheader", "--array", "--states=all", "--jobs=" + id,
                     "--format=%i|%K|%T|%r|%U|%o"},
                    &out, error))
        return false;
    if (out.exit_code != 0) {
        // For a job that Slurm has forgotten squeue fails with this message. That is an answer and
        // not an error: the result is true, with no rows and *known still false.
        if (out.err.find("Invalid job id") != std::string::npos)
            return true;
        const std::string why = LastLine(out.err);
        *error = "squeue failed" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    std::size_t at = 0;
    while (at < out.out.size()) {
        std::size_t end = out.out.find('\n', at);
        if (end == std::string::npos)
            end = out.out.size();
        const std::string line = out.out.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::size_t from = 0;
        // Cuts at the first five bars only and leaves the rest of the line as the sixth field.
        // "12_3|3|RUNNING|None|1000|/farm/a|b.sh" still gives the command "/farm/a|b.sh".
        for (int i = 0; i < 5; ++i) {
            const std::size_t bar = line.find('|', from);
            if (bar == std::string::npos)
                break;
            fields.push_back(line.substr(from, bar - from));
            from = bar + 1;
        }
        // Fewer than five bars means the line has another layout. The whole query fails then,
        // though `rows` may already hold the lines before it.
        if (fields.size() != 5) {
            *error = "squeue printed a line this program does not read: " + line;
            return false;
        }
        fields.push_back(line.substr(from));
        JobRow row;
        row.id = fields[0];
        int64_t task = -1;
        const std::string &k = fields[1];
        // Text that does not start with a number leaves the row's task at -1, the mark of a plain
        // job. The user id below is read the same way.
        if (std::from_chars(k.data(), k.data() + k.size(), task).ec == std::errc())
            row.task = task;
        row.state = fields[2];
        // A state may carry a flag after it ("CANCELLED by 0").
        row.state = row.state.substr(0, row.state.find(' '));
        row.reason = fields[3];
        long uid = -1;
        if (std::from_chars(fields[4].data(), fields[4].data() + fields[4].size(), uid).ec ==
            std::errc())
            row.uid = uid;
        row.command = fields[5];
        rows->push_back(row);
    }
    *known = !rows->empty();
    return true;
}

bool Slurm::Cancel(const std::vector<std::string> &ids, std::string *error) const
{
    // With no ids there is nothing to stop, so this succeeds without running scancel.
    if (ids.empty())
        return true;
    std::vector<std::string> args = {scancel};
    args.insert(args.end(), ids.begin(), ids.end());
    ProgramOutput out;
    if (!RunProgram(args, &out, error))
        return false;
    if (out.exit_code != 0) {
        const std::string why = LastLine(out.err);
        *error = "scancel failed" + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    return true;
}

}  // namespace minihost::farm
