// Other programs and this process: finding a program on PATH, this
// process's id.
#pragma once

#include <string>

namespace minihost {

// This process's id, for the names of its temporary files.
int ProcessId();

// The program `name` on PATH ("ffmpeg.exe" on Windows), or empty.
std::string FindProgram(const std::string &name);

}  // namespace minihost
