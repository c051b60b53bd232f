/*
 * Prepares a farm folder and makes one submission of a job. SubmitAttempt ties the parts together:
 * it names the job, builds the options for the task array and the assemble job, submits them in
 * that order, and adds the new attempt to the record on disk. It only refers to the scripts by
 * path, so they have to be written before it is called.
 */
#include "minihost/farm/submit.h"

#include <cctype>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"

namespace minihost::farm {

namespace fs = std::filesystem;

// Creates a real file, since permission bits alone would not reveal a read-only file system. The
// process id in the name keeps the probes of two processes apart.
bool CheckWritable(const std::string &folder, std::string *error)
{
    std::error_code ec;
    fs::create_directories(PathOf(folder), ec);
    // Looks at what is there now and not at the error from create_directories, so a folder that
    // already existed passes as well.
    if (!fs::is_directory(PathOf(folder), ec)) {
        *error = "the folder " + folder + " cannot be created";
        return false;
    }
    const std::string probe = folder + "/.ondula-farm-" + std::to_string(ProcessId()) + ".probe";
    bool written = false;
    {
        std::ofstream out(PathOf(probe), std::ios::binary);
        written = out.good();
    }
    fs::remove(PathOf(probe), ec);
    if (!written) {
        *error = "the folder " + folder + " is not writable";
        return false;
    }
    return true;
}

bool WriteText(const std::string &path, const std::string &text, std::string *error)
{
    {
        std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (out.good()) {
            std::error_code ec;
            // Mode 0755. The error code keeps this call from throwing; the result depends on the
            // written text alone.
            fs::permissions(PathOf(path), fs::perms::owner_all | fs::perms::group_read |
                                              fs::perms::group_exec | fs::perms::others_read |
                                              fs::perms::others_exec, ec);
            return true;
        }
    }
    *error = "cannot write " + path;
    return false;
}

// Only the part before "=" is compared, so "--array" and "--array=0-3" both match. A short option
// is judged by its first letter, because its value may be attached: "-J" and "-Jname" both match.
// Case counts, and a word without a dash is not matched.
bool IsFarmOwnOption(const std::string &arg)
{
    const std::string name = arg.substr(0, arg.find('='));
    static const char *const own[] = {
        "--array", "--dependency", "--output", "--error", "--parsable", "--wrap", "--chdir",
        "--kill-on-invalid-dep", "--wait", "--job-name", "--input", "--open-mode"};
    for (const char *o : own)
        if (name == o)
            return true;
    if (name.size() >= 2 && name[0] == '-' && name[1] != '-')
        return std::string("adoeDWJi").find(name[1]) != std::string::npos;
    return false;
}

std::vector<std::string> TaskOptions(const FarmRecord &record, const std::string &array,
                                     const std::string &name)
{
    std::vector<std::string> options = {"--job-name=" + name, "--array=" + array,
                                        "--output=" + record.LogFolder() + "/task-%A_%a.log",
                                        "--chdir=" + record.folder};
    // The record's options follow the farm's own and are not filtered here, so one that repeats a
    // farm option could override it; IsFarmOwnOption recognises those.
    options.insert(options.end(), record.sbatch.begin(), record.sbatch.end());
    return options;
}

std::vector<std::string> AssembleOptions(const FarmRecord &record, const std::string &after,
                                         const std::string &name)
{
    std::vector<std::string> options = {"--job-name=" + name + "-assemble"};
    // With afterok the job waits until the whole array has succeeded. If a task fails that can
    // never happen, and the second option makes Slurm remove the job instead of leaving it
    // pending.
    if (!after.empty())
        options.insert(options.end(),
                       {"--dependency=afterok:" + after, "--kill-on-invalid-dep=yes"});
    options.insert(options.end(), {"--output=" + record.LogFolder() + "/assemble-%j.log",
                                   "--chdir=" + record.folder});
    options.insert(options.end(), record.sbatch.begin(), record.sbatch.end());
    return options;
}

std::string JobName(const FarmRecord &record)
{
    std::string stem = TextOf(PathOf(record.output).stem());
    std::string name = "ondula";
    // The name starts with 6 characters and grows to 40, so at most 34 come from the stem. "my
    // clip.mp4" ends up as "ondula-my_clip". The cast matters because isalnum is undefined for
    // negative values, which bytes outside ASCII can be.
    for (char c : stem)
        if (name.size() < 40)
            name += (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_') ? c : '_';
    return name == "ondula" ? name : "ondula-" + name.substr(6);
}

bool SubmitAttempt(const Slurm &slurm, FarmRecord *record, const std::vector<int64_t> &tasks,
                   Attempt *attempt, std::string *error)
{
    const std::string name = JobName(*record);
    Attempt a;
    a.tasks = tasks;
    // Without tasks only the assemble job is submitted. array_job then stays empty, and
    // AssembleOptions adds no dependency.
    if (!tasks.empty()) {
        if (!slurm.Submit(TaskOptions(*record, ArraySpec(tasks), name),
                          record->TaskScriptPath(), &a.array_job, error))
            return false;
    }
    if (record->assemble) {
        if (!slurm.Submit(AssembleOptions(*record, a.array_job, name),
                          record->AssembleScriptPath(), &a.assemble_job, error)) {
            // A separate string for the cancel's message, so that *error keeps the reason the
            // assemble job was refused.
            std::string ignored;
            if (!a.array_job.empty())
                slurm.Cancel({a.array_job}, &ignored);
            return false;
        }
    }
    // Reached only when each needed submission went through, so a failed one leaves the record
    // untouched.
    record->attempts.push_back(a);
    record->cancelled = false;
    *attempt = a;
    // The jobs are already with Slurm here. False means that only the saving failed, while *record
    // and *attempt hold the new ids.
    return WriteRecord(*record, error);
}

}  // namespace minihost::farm
