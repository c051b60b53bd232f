// The program's side of the console: its arguments as UTF-8, UTF-8 output,
// and whether a person is watching standard error.
#pragma once

#include <string>
#include <vector>

namespace minihost {

// The arguments after the program's name, as UTF-8 (Windows gives them as
// UTF-16 through its own command line).
std::vector<std::string> CommandLineArguments(int argc, char **argv);

// The console shows UTF-8 (the effect's texts, paths); Windows only.
void UseUtf8Console();

// True when standard error is a terminal.
bool StderrIsTerminal();

}  // namespace minihost
