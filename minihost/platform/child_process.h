// A program run from an argument vector, never through a shell, with a pipe
// to its standard input or from its standard output; what it says on
// standard error goes to a log of its own, for the one line a failure shows.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace minihost {

class ChildProcess {
public:
    enum class Pipe { ToStdin, FromStdout };

    // args[0] is the program's path. Null with a one-line *error.
    static std::unique_ptr<ChildProcess> Start(const std::vector<std::string> &args, Pipe pipe,
                                               std::string *error);
    // Stops the program unless it has been waited for.
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Fills `data` unless the output ends first; the bytes read, or -1 on a
    // read error.
    int64_t Read(uint8_t *data, std::size_t size);
    bool Write(const uint8_t *data, std::size_t size);
    // Closes our end of the pipe, then waits: the exit code, or -1 when the
    // program did not exit by itself.
    int Wait();
    // Ends the program at once (from any thread; Wait still reaps it).
    void Stop();
    // The last non-empty line of what the program wrote to standard error.
    std::string LastLogLine();
#ifndef _WIN32
    // The process id, for a signal handler that must stop the program;
    // -1 once it has been waited for.
    int Id() const;
#endif

    struct Handles;

private:
    ChildProcess();
    std::unique_ptr<Handles> handles_;
};

// Runs `args` to its end and collects its standard output. False with a
// one-line *error when it cannot start or exits with a code other than 0
// (the message ends with its last log line).
bool RunForOutput(const std::vector<std::string> &args, std::string *output, std::string *error);

}  // namespace minihost
