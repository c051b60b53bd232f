// Running the cluster's client programs (sbatch, squeue, scancel): always an
// argument vector handed to the program itself, never a shell, so that no
// path or value of the user's can become part of a command.
#pragma once

#include <string>
#include <vector>

namespace minihost::farm {

struct ProgramOutput {
    int exit_code = -1;  // -1: ended by a signal
    std::string out;
    std::string err;
};

// Runs args[0] (a path) with args, stdin from /dev/null, and waits for it.
// False with a one-line *error when it cannot be started.
bool RunProgram(const std::vector<std::string> &args, ProgramOutput *output, std::string *error);

// The last non-empty line of a program's messages, for an error line.
std::string LastLine(const std::string &text);

}  // namespace minihost::farm
