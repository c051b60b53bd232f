/*
 * Talks to Slurm through its command-line programs: checks the user's sbatch options, submits
 * scripts, lists and describes jobs, reads a limit and cancels. Find comes first and turns the
 * program names into full paths, which the other methods then run. Each method treats a failed
 * start, a bad exit code and unreadable output as separate cases. Failures to submit are reported
 * as Output, those to query or cancel as Input and bad options as Usage.
 */
#include "minihost/farm/slurm.h"

#include <charconv>

#include <unistd.h>

#include "minihost/platform/process.h"

namespace minihost::farm {

// Exact comparison with the full state names, so a flag after the state must be cut off first, as
// ParseJobRow does. A state not in the list counts as not active.
bool IsActiveState(const std::string &state)
{
    static const char *const active[] = {"PENDING",      "RUNNING",   "SUSPENDED",    "COMPLETING",
                                         "CONFIGURING",  "REQUEUED",  "REQUEUE_HOLD", "REQUEUE_FED",
                                         "RESIZING",     "SIGNALING", "STAGE_OUT",    "STOPPED",
                                         "RESV_DEL_HOLD"};
    for (const char *s : active)
        if (state == s)
            return true;
    return false;
}

// Up to 18 decimal digits, a length that fits an int64_t whatever the digits are. Submit and
// ParseJobRow use this to reject output that is not an id.
bool IsJobId(const std::string &text)
{
    if (text.empty() || text.size() > 18)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

namespace {

// The options a farm job's sbatch calls may take from the user: what asks
// for resources, limits, accounts and notices. Not among them: what the
// farm sets itself (the array, the dependency, names, logs, the folder),
// what would make its jobs unfollowable (another cluster, a wait, a test
// run) and what hands the job another user or environment.
struct SbatchOption {
    // Without the leading dashes, to match the text CheckSbatchOption cuts out of the argument.
    const char *name;
    char value;  // 'R' required, 'O' optional, 'N' none
};
// A name missing from all three tables is refused, so a new sbatch option has to be entered here
// before users can pass it.
constexpr SbatchOption kAllowed[] = {
    {"account", 'R'},
    {"acctg-freq", 'R'},
    {"begin", 'R'},
    {"comment", 'R'},
    {"constraint", 'R'},
    {"contiguous", 'N'},
    {"core-spec", 'R'},
    {"cores-per-socket", 'R'},
    {"cpu-freq", 'R'},
    {"cpus-per-gpu", 'R'},
    {"deadline", 'R'},
    {"delay-boot", 'R'},
    {"exclude", 'R'},
    {"exclusive", 'O'},
    {"extra-node-info", 'R'},
    {"gpu-bind", 'R'},
    {"gpu-freq", 'R'},
    {"gpus", 'R'},
    {"gpus-per-node", 'R'},
    {"gpus-per-socket", 'R'},
    {"gpus-per-task", 'R'},
    {"gres", 'R'},
    {"gres-flags", 'R'},
    {"hint", 'R'},
    {"licenses", 'R'},
    {"mail-type", 'R'},
    {"mail-user", 'R'},
    {"mcs-label", 'R'},
    {"mem", 'R'},
    {"mem-bind", 'R'},
    {"mem-per-cpu", 'R'},
    {"mem-per-gpu", 'R'},
    {"mincpus", 'R'},
    {"network", 'R'},
    {"nice", 'O'},
    {"no-requeue", 'N'},
    {"nodelist", 'R'},
    {"overcommit", 'N'},
    {"oversubscribe", 'N'},
    {"power", 'R'},
    {"priority", 'R'},
    {"profile", 'R'},
    {"propagate", 'O'},
    {"qos", 'R'},
    {"reboot", 'N'},
    {"requeue", 'N'},
    {"reservation", 'R'},
    {"signal", 'R'},
    {"sockets-per-node", 'R'},
    {"spread-job", 'N'},
    {"switches", 'R'},
    {"thread-spec", 'R'},
    {"threads-per-core", 'R'},
    {"time-min", 'R'},
    {"tmp", 'R'},
    {"use-min-nodes", 'N'},
    {"wckey", 'R'},
};
// Given with the farm's own flags of the same name.
constexpr const char *kFarmFlags[] = {"partition", "time", "cpus-per-task"};
// Set by the farm for every job.
constexpr const char *kFarmSets[] = {
    "array",     "chdir",  "dependency", "error", "input", "job-name", "kill-on-invalid-dep",
    "open-mode", "output", "parsable",   "wait",  "wrap"};

}  // namespace

// Resolves the option's name, which may be shortened, against all three tables, then applies the
// rule of the table it came from. On success *option holds the full name with the value unchanged:
// "--exclus" becomes "--exclusive", and "--mem=4G" stays as it is. On failure *option is not
// touched.
bool CheckSbatchOption(const std::string &arg, std::string *option, Failure *failure)
{
    if (arg.rfind("--", 0) != 0 || arg.size() < 3) {
        return SetFailure(failure, FailureKind::Usage,
                          "--sbatch=" + arg +
                              ": give one of sbatch's long options with its value, such as "
                              "--sbatch=--mem=4G (short options are not taken)");
    }
    const std::size_t eq = arg.find('=');
    // The count leaves out the two dashes: in "--mem=4G" the "=" is at 5, so three characters from
    // index 2 give "mem".
    const std::string given = arg.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    // The names it could stand for, as sbatch resolves a start of a name:
    // the name itself, else the only one it starts.
    std::vector<std::string> matches;
    // An exact name replaces whatever was collected and blocks later longer ones. "time" first
    // collects "time-min" from the allowed options, then the farm's own "time" takes its place;
    // "mem" is found first and keeps "mem-bind" out.
    const auto consider = [&](const char *name) {
        const std::string full = name;
        if (full == given)
            matches.assign(1, full);
        else if (full.rfind(given, 0) == 0 && !(matches.size() == 1 && matches[0] == given))
            matches.push_back(full);
    };
    // The refused names take part too, so that a shortened one is recognised: "part" leads to
    // "partition" and its message, and "par" is ambiguous between "partition" and "parsable".
    for (const SbatchOption &o : kAllowed)
        consider(o.name);
    for (const char *name : kFarmFlags)
        consider(name);
    for (const char *name : kFarmSets)
        consider(name);
    if (matches.empty()) {
        return SetFailure(failure, FailureKind::Usage,
                          "--sbatch=" + arg + ": --" + given +
                              " is not an option a farm job takes (see ondula farm submit --help)");
    }
    if (matches.size() > 1) {
        std::string names;
        for (const std::string &m : matches)
            names += (names.empty() ? "--" : ", --") + m;
        return SetFailure(failure, FailureKind::Usage,
                          "--sbatch=" + arg + ": --" + given + " could be " + names +
                              "; give it in full");
    }
    const std::string &name = matches[0];
    for (const char *own : kFarmFlags)
        if (name == own) {
            return SetFailure(failure, FailureKind::Usage,
                              "--sbatch=" + arg + ": give it as the farm's own --" + name);
        }
    for (const char *set : kFarmSets)
        if (name == set) {
            return SetFailure(failure, FailureKind::Usage,
                              "--sbatch=" + arg + ": the farm sets --" + name + " itself");
        }
    // The farm's own names have returned by now, so the name is in kAllowed and the loop replaces
    // this default.
    char value = 'N';
    for (const SbatchOption &o : kAllowed)
        if (name == o.name)
            value = o.value;
    // An 'O' option passes both this test and the next, with or without a value.
    if (value == 'R' && eq == std::string::npos) {
        return SetFailure(failure, FailureKind::Usage,
                          "--sbatch=" + arg + ": --" + name + " takes a value: --sbatch=--" + name +
                              "=VALUE");
    }
    if (value == 'N' && eq != std::string::npos) {
        return SetFailure(failure, FailureKind::Usage,
                          "--sbatch=" + arg + ": --" + name + " takes no value");
    }
    *option = "--" + name + (eq == std::string::npos ? std::string() : arg.substr(eq));
    return true;
}

// Fills *row only when the whole line is good.
// "1004|1001|3|RUNNING|None|ondula-clip.0123456789abcdef.1" gives id 1004, array job 1001 and task
// 3.
bool ParseJobRow(const std::string &line, JobRow *row)
{
    // "%A|%F|%K|%T|%r|%j": the name last, so that a "|" in it stays there.
    std::vector<std::string> fields;
    std::size_t from = 0;
    // Five bars are cut off and the rest is taken as it is; a line with fewer bars is refused.
    for (int i = 0; i < 5; ++i) {
        const std::size_t bar = line.find('|', from);
        if (bar == std::string::npos)
            return false;
        fields.push_back(line.substr(from, bar - from));
        from = bar + 1;
    }
    fields.push_back(line.substr(from));
    JobRow r;
    r.id = fields[0];
    r.array_job = fields[1];
    if (!IsJobId(r.id) || !IsJobId(r.array_job))
        return false;
    const std::string &k = fields[2];
    // Stays -1 for a job that is no array task, which squeue shows as "N/A".
    int64_t task = -1;
    if (k != "N/A") {
        const auto [at, ec] = std::from_chars(k.data(), k.data() + k.size(), task);
        // The number must fill the field, so a range such as "0-3", standing for several tasks in
        // one row, is refused.
        if (ec != std::errc() || at != k.data() + k.size() || task < 0)
            return false;
    }
    r.task = task;
    // A state may carry a flag after it ("CANCELLED by 0").
    r.state = fields[3].substr(0, fields[3].find(' '));
    r.reason = fields[4];
    r.name = fields[5];
    if (r.state.empty())
        return false;
    *row = r;
    return true;
}

// Replaces each program name in *slurm with the path found for it and stops at the first one
// missing, so after a failure some fields may already be paths.
bool Slurm::Find(Slurm *slurm, Failure *failure)
{
    for (std::string *program :
         {&slurm->sbatch, &slurm->squeue, &slurm->scancel, &slurm->scontrol}) {
        const std::string path = FindProgram(*program);
        if (path.empty()) {
            return SetFailure(failure, FailureKind::Usage,
                              *program +
                                  " is not on PATH: the farm submits to Slurm (Debian package "
                                  "slurm-client), run it where Slurm's commands work");
        }
        *program = path;
    }
    return true;
}

namespace {

// Slurm's programs were found on PATH by Find; one that cannot start now
// fails as the step it was run for does (`kind`).
bool Run(const std::vector<std::string> &args, ProgramOutput *out, FailureKind kind,
         Failure *failure)
{
    if (RunProgram(args, out, failure))
        return true;
    // The message from RunProgram is kept and only the kind is replaced, so failure must point to
    // a real object here.
    failure->kind = kind;
    return false;
}

}  // namespace

// The options have to stand before the script, because sbatch hands whatever follows the script to
// the script as its arguments.
std::vector<std::string> Slurm::SubmitCommand(const std::vector<std::string> &options,
                                              const std::string &script) const
{
    std::vector<std::string> args = {sbatch, "--parsable"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(script);
    return args;
}

// Sets *job_id only when sbatch exits with 0 and its output starts with a valid id; "1234;main"
// gives "1234".
bool Slurm::Submit(const std::vector<std::string> &options, const std::string &script,
                   std::string *job_id, Failure *failure) const
{
    ProgramOutput out;
    if (!Run(SubmitCommand(options, script), &out, FailureKind::Output, failure))
        return false;
    // --parsable prints "ID" or "ID;CLUSTER".
    std::string id = out.out.substr(0, out.out.find_first_of(";\r\n"));
    if (out.exit_code != 0 || !IsJobId(id)) {
        // The reason is normally on the error stream; standard output is used when that is empty,
        // which also shows what was printed in place of an id.
        const std::string why = LastLine(out.err.empty() ? out.out : out.err);
        return SetFailure(failure, FailureKind::Output,
                          "sbatch refused the job" + (why.empty() ? std::string() : ": " + why));
    }
    *job_id = id;
    return true;
}

// Finds jobs by name rather than by id, so jobs whose ids were never recorded can still be found.
// Names are joined with commas, so none may hold one; those from SlurmJobName do not.
bool Slurm::Query(const std::vector<std::string> &names, std::vector<JobRow> *rows,
                  Failure *failure) const
{
    rows->clear();
    // Nothing to look for means no rows, and squeue is not run with an empty name list.
    if (names.empty())
        return true;
    std::string list;
    for (const std::string &name : names)
        list += (list.empty() ? "" : ",") + name;
    // One row per array task (--array), in every state.
    ProgramOutput out;
    // The format must keep the field order ParseJobRow expects. Only jobs of the current user are
    // asked for.
    if (!Run({squeue, "--noheader", "--array", "--states=all", "--user=" + std::to_string(getuid()),
              "--name=" + list, "--format=%A|%F|%K|%T|%r|%j"},
             &out, FailureKind::Input, failure))
        return false;
    if (out.exit_code != 0) {
        const std::string why = LastLine(out.err);
        return SetFailure(failure, FailureKind::Input,
                          "squeue failed" + (why.empty() ? std::string() : ": " + why));
    }
    std::size_t at = 0;
    while (at < out.out.size()) {
        std::size_t end = out.out.find('\n', at);
        // The last line may lack a line break; it then ends with the output.
        if (end == std::string::npos)
            end = out.out.size();
        const std::string line = out.out.substr(at, end - at);
        at = end + 1;
        if (line.empty())
            continue;
        JobRow row;
        // One unreadable line fails the whole query instead of being skipped, so a caller does not
        // take a job for absent when its row was merely not understood. Rows read before it stay
        // in *rows.
        if (!ParseJobRow(line, &row)) {
            return SetFailure(failure, FailureKind::Input,
                              "squeue printed a line this program does not read: " + line);
        }
        rows->push_back(row);
    }
    return true;
}

// Looks up one job's name and script path. A true result with *known false means Slurm no longer
// has, or never had, such a job, and then *script and *name are left alone.
bool Slurm::Describe(const std::string &id, std::string *script, std::string *name, bool *known,
                     Failure *failure) const
{
    *known = false;
    ProgramOutput out;
    if (!Run({squeue, "--noheader", "--array", "--states=all", "--jobs=" + id, "--format=%U|%j|%o"},
             &out, FailureKind::Input, failure))
        return false;
    if (out.exit_code != 0) {
        // squeue reports an unknown id as an error, but here that is an answer, so it is told
        // apart by its message from a real failure.
        if (out.err.find("Invalid job id") != std::string::npos)
            return true;
        const std::string why = LastLine(out.err);
        return SetFailure(failure, FailureKind::Input,
                          "squeue failed" + (why.empty() ? std::string() : ": " + why));
    }
    // The first row; the script's path last. A farm job's paths hold no
    // line break (submit refuses them), so a row of one is no farm job's.
    const std::string line = out.out.substr(0, out.out.find('\n'));
    if (line.empty())
        return true;
    *known = true;
    const std::size_t bar1 = line.find('|');
    // The second search runs only if the first bar was found, so one test of bar2 covers both. The
    // script comes last and may hold bars of its own.
    const std::size_t bar2 = bar1 == std::string::npos ? bar1 : line.find('|', bar1 + 1);
    if (bar2 == std::string::npos) {
        return SetFailure(failure, FailureKind::Input,
                          "squeue printed a line this program does not read: " + line);
    }
    // This query is by id and not limited to a user, so the owner is compared here, before the
    // name and script are handed out.
    if (line.substr(0, bar1) != std::to_string(getuid())) {
        return SetFailure(failure, FailureKind::Input, "job " + id + " is not yours");
    }
    *name = line.substr(bar1 + 1, bar2 - bar1 - 1);
    *script = line.substr(bar2 + 1);
    return true;
}

// Returns 0 whenever the limit cannot be learned: scontrol does not start, exits with an error, or
// prints no usable line. Callers have to treat 0 as unknown, not as a limit.
int64_t Slurm::MaxArraySize() const
{
    ProgramOutput out;
    Failure ignored;
    if (!RunProgram({scontrol, "show", "config"}, &out, &ignored) || out.exit_code != 0)
        return 0;
    const std::string key = "MaxArraySize";
    std::size_t at = 0;
    while ((at = out.out.find(key, at)) != std::string::npos) {
        // The key counts only at the start of a line, so a longer setting name that contains it,
        // or a mention inside a value, is passed over.
        if (at == 0 || out.out[at - 1] == '\n') {
            const std::size_t eq = out.out.find('=', at);
            const std::size_t end = out.out.find('\n', at);
            // An "=" beyond the line's end belongs to another setting. On a last line without a
            // break, end is npos, larger than any position, so the test still holds.
            if (eq != std::string::npos && eq < end) {
                std::size_t from = eq + 1;
                // from_chars does not skip blanks, so they are stepped over first; it then stops
                // at the line break by itself. "MaxArraySize = 1001" gives 1001.
                while (from < out.out.size() && out.out[from] == ' ')
                    ++from;
                int64_t value = 0;
                const auto [ptr, ec] =
                    std::from_chars(out.out.data() + from, out.out.data() + out.out.size(), value);
                if (ec == std::errc() && value > 0)
                    return value;
            }
        }
        at += key.size();
    }
    return 0;
}

// Passes all ids to a single scancel call, so a failure does not tell which of the jobs were
// cancelled.
bool Slurm::Cancel(const std::vector<std::string> &ids, Failure *failure) const
{
    // With no ids there is nothing to cancel, and scancel is not run without a job to name.
    if (ids.empty())
        return true;
    std::vector<std::string> args = {scancel};
    args.insert(args.end(), ids.begin(), ids.end());
    ProgramOutput out;
    if (!Run(args, &out, FailureKind::Input, failure))
        return false;
    if (out.exit_code != 0) {
        const std::string why = LastLine(out.err);
        return SetFailure(failure, FailureKind::Input,
                          "scancel failed" + (why.empty() ? std::string() : ": " + why));
    }
    return true;
}

}  // namespace minihost::farm
