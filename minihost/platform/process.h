// Other programs and this process: child processes started from an
// argument vector and never through a shell (ffmpeg and ffprobe for clips,
// the farm's Slurm commands, the browser opener, ondula itself in the
// tests), their standard streams inherited, read from or written to files,
// the null device, a pipe in either direction, or a temporary log; finding
// a program on PATH; this process's id.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "minihost/platform/failure.h"

namespace minihost {

struct ProcessOptions {
    // A path: the stream reads from / writes to that file (created or
    // truncated for output). Empty: inherited from this process, unless one
    // of the choices below takes the stream.
    std::string stdin_path;
    std::string stdout_path;
    std::string stderr_path;
    // Standard input is the null device (the program reads nothing and
    // waits for nothing).
    bool stdin_null = false;
    // Standard input is a pipe fed by Process::Write.
    bool stdin_pipe = false;
    // Standard output is a pipe read by Process::Read.
    bool stdout_pipe = false;
    // Standard error, and standard output unless it has a path or a pipe,
    // go to an anonymous temporary file: LogText and LastLogLine read it
    // (what a tool says went wrong).
    bool log = false;
    // "NAME=value" entries set in the child's environment, over this
    // process's own.
    std::vector<std::string> environment;
    // POSIX: a descriptor of this process that the child gets as its
    // descriptor 3 (kPassedDescriptor), open as it is here: a file we
    // created for the child to write, which it then reaches as /dev/fd/3
    // and so never creates a file by a name of its own. -1: none. Not
    // passed on Windows, where a child writes by name.
    int passed_descriptor = -1;
    // Linux: limits set on the child as it starts (0: none), for tests that
    // run it on hostile input.
    unsigned cpu_seconds = 0;
    uint64_t address_space_bytes = 0;
};

// The number ProcessOptions::passed_descriptor has in the child.
constexpr int kPassedDescriptor = 3;

class Process {
public:
    // argv[0] is the program's path (not searched for: see FindProgram).
    // Null with *failure (NoProgram: "cannot start PROGRAM: reason") when
    // it cannot be started.
    static std::unique_ptr<Process> Start(const std::vector<std::string> &argv,
                                          const ProcessOptions &options, Failure *failure);
    // A child still running is ended at once and waited for.
    ~Process();
    Process(const Process &) = delete;
    Process &operator=(const Process &) = delete;

    // Writes all of `bytes` to the child's standard input; false when the
    // child no longer reads it.
    bool Write(const void *bytes, std::size_t size);
    // Ends the child's standard input.
    void CloseInput();
    // Fills `data` from the child's standard output unless it ends first;
    // the bytes read, or -1 on a read error.
    int64_t Read(void *data, std::size_t size);
    // Closes our ends of its pipes, then waits for the child: its exit
    // code, or 128 + the signal that ended it.
    int Wait();
    // True once the child has ended (then *code is as Wait's); never blocks.
    bool Ended(int *code);
    // Ends the child at once (SIGKILL; TerminateProcess on Windows). Safe
    // from another thread while one waits: Wait still reaps it, and no
    // signal can reach a process that took its id after it.
    void Stop();
    // POSIX: sends `signal_number`. Windows: ends the child.
    void Signal(int signal_number);
    // POSIX: the child's peak resident memory in kilobytes, once Wait or
    // Ended has seen it end; 0 where unknown.
    long PeakKilobytes() const;
    // The system's process id, for the interrupt handlers that stop it.
    long Id() const;
    // What the child wrote to its log (ProcessOptions::log): all of it up to
    // 64 KB, the last 16 KB of more.
    std::string LogText() const;
    // The last non-empty line of the log, at most 300 characters.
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

// What a program that ran printed, and how it ended.
struct ProgramOutput {
    int exit_code = -1;  // as Process::Wait
    std::string out;     // at most 64 MB
    std::string err;     // as Process::LogText
};

// Runs args[0] (a path) with the argument vector `args`, standard input
// the null device, and waits for it: never through a shell, so no argument
// can become part of a command. Its output is read as it comes and its
// errors go to a log, so nothing blocks however much it writes. False with
// *failure when it cannot be started (NoProgram) or writes more than 64 MB
// (Input).
bool RunProgram(const std::vector<std::string> &args, ProgramOutput *output, Failure *failure);

// RunProgram for a program whose output is wanted only when it succeeds:
// false with *failure (Input: the last line of its messages, or its exit
// code) when it exits with a code other than 0.
bool RunForOutput(const std::vector<std::string> &args, std::string *output, Failure *failure);

// The last non-empty line of a program's messages (at most 300 bytes), for
// an error line.
std::string LastLine(const std::string &text);

}  // namespace minihost
