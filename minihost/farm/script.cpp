/*
 * Builds the text of the two shell scripts a farm job runs and converts task lists to and from the
 * range form of job arrays. Commands are quoted word by word and placed after exec, so the program
 * takes the shell's place and its exit status becomes the job's. The frame arithmetic in the task
 * script has to match Chunks::TaskFirst and TaskLast, which do the same sums in C++.
 */
#include "minihost/farm/script.h"

#include <algorithm>
#include <charconv>

namespace minihost::farm {

// Nothing is special inside single quotes except the quote itself, which has to close them, appear
// escaped and open them again: it's becomes 'it'\''s'. An empty word becomes '' and so still
// counts as an argument.
std::string ShellQuote(const std::string &word)
{
    std::string quoted = "'";
    for (char c : word) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

std::string ShellCommand(const std::vector<std::string> &words)
{
    std::string line;
    // A quoted word is at least two characters long, so the line is empty only before the first
    // word, even when that word is empty.
    for (const std::string &word : words)
        line += (line.empty() ? "" : " ") + ShellQuote(word);
    return line;
}

std::string TaskScript(const Chunks &chunks, const std::vector<std::string> &command)
{
    const std::string first = std::to_string(chunks.first);
    const std::string last = std::to_string(chunks.last);
    const std::string chunk = std::to_string(chunks.chunk);
    // For frames 1 to 100 in chunks of 30, task 3 gets a=91 and b=120, cut to 100; task 4 gets
    // a=121, past the end, and exits with 2. The task number is checked to be digits before it
    // enters the arithmetic. The --frames argument is in double quotes, unlike the command,
    // because the shell must expand a and b in it.
    return "#!/bin/sh\n"
           "# An Ondula farm task: frames " +
           first + " to " + last + " in tasks of " + chunk +
           ",\n"
           "# task N renders frames " +
           first + " + N * " + chunk +
           " onwards. Frames that are complete\n"
           "# already are left as they are, so a task can run again.\n"
           "set -eu\n"
           "task=${SLURM_ARRAY_TASK_ID:-}\n"
           "case $task in\n"
           "    ''|*[!0-9]*) echo \"ondula farm: run as a task of a job array, not '$task'\" >&2; "
           "exit 2 ;;\n"
           "esac\n"
           "a=$((" +
           first + " + task * " + chunk +
           "))\n"
           "b=$((a + " +
           chunk +
           " - 1))\n"
           "[ \"$b\" -le " +
           last + " ] || b=" + last +
           "\n"
           "[ \"$a\" -le " +
           last +
           " ] || { echo \"ondula farm: no task $task\" >&2; exit 2; }\n"
           "exec " +
           ShellCommand(command) + " --frames \"$a-$b\"\n";
}

std::string AssembleScript(const std::vector<std::string> &command)
{
    return "#!/bin/sh\n"
           "# Puts an Ondula farm job's frames together once every task has finished.\n"
           "set -eu\n"
           "exec " +
           ShellCommand(command) + "\n";
}

// Sorting comes first because unique drops only neighbouring duplicates and the runs below need
// rising order. The tasks 5, 2, 6, 7, 5 become "2,5-7"; an empty list gives an empty text, which
// ParseArraySpec refuses.
std::string ArraySpec(const std::vector<int64_t> &tasks)
{
    std::vector<int64_t> sorted = tasks;
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::string tasks_text;
    for (std::size_t i = 0; i < sorted.size();) {
        std::size_t j = i;
        while (j + 1 < sorted.size() && sorted[j + 1] == sorted[j] + 1)
            ++j;
        tasks_text += (tasks_text.empty() ? "" : ",") + std::to_string(sorted[i]);
        if (j > i)
            tasks_text += "-" + std::to_string(sorted[j]);
        i = j + 1;
    }
    return tasks_text;
}

// Tasks are appended in the order written, without sorting or removing repeats. On failure *tasks
// may hold the ranges read so far.
bool ParseArraySpec(const std::string &tasks_text, std::vector<int64_t> *tasks)
{
    tasks->clear();
    const auto number = [](const std::string &text, int64_t *value) {
        const char *end = text.data() + text.size();
        auto [at, ec] = std::from_chars(text.data(), end, *value);
        return ec == std::errc() && at == end && !text.empty() && *value >= 0;
    };
    std::size_t at = 0;
    // The bound includes the end of the text so that an empty last part is still looked at and
    // refused, as in "1," or an empty text.
    while (at <= tasks_text.size()) {
        std::size_t end = tasks_text.find(',', at);
        if (end == std::string::npos)
            end = tasks_text.size();
        const std::string part = tasks_text.substr(at, end - at);
        const std::size_t dash = part.find('-');
        int64_t a = 0, b = 0;
        if (dash == std::string::npos) {
            if (!number(part, &a))
                return false;
            b = a;
        } else if (!number(part.substr(0, dash), &a) || !number(part.substr(dash + 1), &b) ||
                   b < a) {
            return false;
        }
        // A short text of ranges can name many tasks: the list is bounded
        // in all, not a range at a time, so "0-999999" repeated cannot make
        // it gigabytes.
        if (b - a >= kMaxArrayTasks - int64_t(tasks->size()))
            return false;
        for (int64_t t = a; t <= b; ++t)
            tasks->push_back(t);
        at = end + 1;
    }
    return !tasks->empty();
}

}  // namespace minihost::farm
