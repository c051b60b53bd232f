// The job scripts of a farm job: one job array whose task number picks a
// range of frames, and the job that puts the clip together. Every word of a
// command is quoted for the shell, so that paths and values reach the
// program exactly as given, whatever they hold.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace minihost::farm {

// The frames of a farm job split in tasks of `chunk` frames; the last task
// takes what is left.
struct Chunks {
    int64_t first = 0;
    int64_t last = 0;
    int64_t chunk = 1;

    int64_t Tasks() const { return (last - first) / chunk + 1; }
    int64_t TaskFirst(int64_t task) const { return first + task * chunk; }
    int64_t TaskLast(int64_t task) const
    {
        const int64_t end = TaskFirst(task) + chunk - 1;
        return end < last ? end : last;
    }
};

// `word` as one word for a POSIX shell: in single quotes, each ' as '\''.
std::string ShellQuote(const std::string &word);
// The words, quoted, joined by spaces.
std::string ShellCommand(const std::vector<std::string> &words);

// The array task's script: works out its frames from SLURM_ARRAY_TASK_ID
// and runs `command` (the program by absolute path and its arguments) with
// --frames A-B added.
std::string TaskScript(const Chunks &chunks, const std::vector<std::string> &command);
// The script that runs `command` once.
std::string AssembleScript(const std::vector<std::string> &command);

// Task numbers as a job array takes them: "0-3", "2,5-7".
std::string ArraySpec(const std::vector<int64_t> &tasks);
// Back from ArraySpec; false on anything else, and for more than
// kMaxArrayTasks tasks in all.
constexpr int64_t kMaxArrayTasks = 1000000;
bool ParseArraySpec(const std::string &tasks_text, std::vector<int64_t> *tasks);

}  // namespace minihost::farm
