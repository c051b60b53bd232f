// Other programs and this process: child processes started from an
// argument vector and never through a shell (ondula itself in the tests,
// programs a job runs), their standard streams inherited, read from or
// written to files, fed through a pipe, or collected in a temporary log;
// finding a program on PATH; this process's id and machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace minihost {

struct ProcessOptions {
    // A path: the stream reads from / writes to that file (created or
    // truncated for output). Empty: inherited from this process.
    std::string stdin_path;
    std::string stdout_path;
    std::string stderr_path;
    // Standard input is a pipe fed by Process::Write.
    bool stdin_pipe = false;
    // Standard output and error go to an anonymous temporary file, whose
    // last line Process::LastLogLine gives (what a tool says went wrong).
    bool log = false;
    // "NAME=value" entries set in the child's environment, over this
    // process's own.
    std::vector<std::string> environment;
    // Linux: limits set on the child as it starts (0: none), for tests that
    // run it on hostile input.
    unsigned cpu_seconds = 0;
    uint64_t address_space_bytes = 0;
};

class Process {
public:
    // argv[0] is the program's path (not searched for). Null with a
    // one-line *error when it cannot be started.
    static std::unique_ptr<Process> Start(const std::vector<std::string> &argv,
                                          const ProcessOptions &options, std::string *error);
    // A child still running is stopped and waited for.
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Writes all of `bytes` to the child's standard input; false with
    // *error when the child no longer reads it.
    bool Write(const void *bytes, std::size_t size, std::string *error);
    // Ends the child's standard input.
    void CloseInput();
    // Waits for the child; its exit code, or 128 + the signal that ended it.
    int Wait();
    // True once the child has ended (then *code is as Wait's); never blocks.
    bool Ended(int *code);
    // Asks the child to stop (SIGTERM; on Windows it is ended at once).
    void Stop();
    // POSIX: sends `signal_number`. Windows: ends the child.
    void Signal(int signal_number);
    // POSIX: the child's peak resident memory in kilobytes, once Wait or
    // Ended has seen it end; 0 where unknown.
    long PeakKilobytes() const;
    // The system's process id.
    long Id() const;
    // The last non-empty line of the log (ProcessOptions::log), at most
    // 200 characters.
    std::string LastLogLine() const;

    struct State;

private:
    Process();
    std::unique_ptr<State> state_;
};

// This process's id, for the names of its temporary files.
int ProcessId();

// The program `name` on PATH ("name.exe" on Windows), or empty.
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
