// Other programs and this process: finding a program on PATH, running one,
// this process's id.
#pragma once

#include <string>
#include <vector>

namespace minihost {

// This process's id, for the names of its temporary files.
int ProcessId();

// The program `name` on PATH ("ffmpeg.exe" on Windows), or empty.
std::string FindProgram(const std::string &name);

#ifndef _WIN32
// What a program that ran printed, and how it ended.
struct ProgramOutput {
    int exit_code = -1;  // -1: ended by a signal
    std::string out;
    std::string err;
};

// Runs args[0] (a path) with the argument vector `args`, stdin from
// /dev/null, and waits for it: never through a shell, so no argument can
// become part of a command. What it prints goes to files, not pipes, so
// nothing blocks however much it writes. False with a one-line *error when
// it cannot be started.
bool RunProgram(const std::vector<std::string> &args, ProgramOutput *output, std::string *error);
#endif

// The last non-empty line of a program's messages (at most 300 bytes), for
// an error line.
std::string LastLine(const std::string &text);

}  // namespace minihost
