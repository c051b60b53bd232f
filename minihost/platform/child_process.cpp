/*
 * Runs another program with one pipe, either into its standard input or out of its standard
 * output, while its error output goes to a temporary log file. The class is implemented twice,
 * once on Windows handles and once on POSIX process ids and descriptors, with the same flow:
 * Start, then Read or Write, then Wait, and LastLogLine to explain a failure. Stop may come from
 * another thread during Wait, so a mutex guards the moment the process handle or id is given up.
 * Destroying the object ends a child that is still running. RunForOutput puts these steps together
 * for a program whose output is wanted as a whole.
 */
#include "minihost/platform/child_process.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <mutex>

#ifdef _WIN32
#include <windows.h>

#include "minihost/platform/windows_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace minihost {

namespace {

// The last non-empty line of a log's text, at most 200 characters.
std::string LastLineOf(std::string text)
{
    // Trailing line ends and spaces go first, otherwise the last line would be empty:
    // "start\r\nfailed \n" gives "failed". A blank log gives an empty text.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const auto start = text.find_last_of("\r\n");
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > 200)
        line.resize(200);
    return line;
}

}  // namespace

#ifdef _WIN32

namespace {

// One argument as the C runtime splits a command line: quotes around it,
// backslashes doubled only before a quote.
std::wstring QuoteArgument(const std::wstring &arg)
{
    // An empty argument still becomes a pair of quotes, so it is not lost from the command line.
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes are held back until the next character shows whether they need doubling. One
        // backslash before a quote becomes three, two for itself and one for the quote; before a
        // letter it stays one.
        quoted.append(c == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    // Backslashes at the end stand before the closing quote, so they are doubled or they would
    // escape it.
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

}  // namespace

// A null handle means not open, and cleanup relies on that. The process handle is null before a
// successful start and again after Wait.
struct ChildProcess::Handles {
    HANDLE process = nullptr;
    HANDLE pipe = nullptr;
    HANDLE log = nullptr;
    std::mutex mutex;  // Stop against Wait closing the process handle
};

ChildProcess::ChildProcess() : handles_(std::make_unique<Handles>()) {}

// The argument list must hold at least the program's path. A failure can simply return, since the
// child object's destructor closes the handles stored so far.
std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string> &args, Pipe pipe,
                                                  std::string *error)
{
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    Handles &h = *child->handles_;
    // Makes the log and both pipe ends inheritable, which the child needs to use them as its
    // standard handles.
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    wchar_t temp_dir[MAX_PATH + 1];
    wchar_t log_name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH, temp_dir) == 0 ||
        GetTempFileNameW(temp_dir, L"ond", 0, log_name) == 0) {
        *error = "cannot create a log file for " + args[0];
        return nullptr;
    }
    // GetTempFileNameW has already created the file, so this opens it again. The system deletes it
    // once the last handle to it is closed.
    h.log = CreateFileW(log_name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                        &inherit, CREATE_ALWAYS,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE read_end = nullptr, write_end = nullptr;
    if (h.log == INVALID_HANDLE_VALUE) {
        // CreateFileW reports failure with a value other than null, which the destructor would
        // take for an open handle.
        h.log = nullptr;
        *error = "cannot create a log file for " + args[0];
        return nullptr;
    }
    if (!CreatePipe(&read_end, &write_end, &inherit, 0)) {
        *error = "cannot start " + args[0] + ": " + SystemErrorText(GetLastError());
        return nullptr;
    }
    // Our end stays in this process only.
    h.pipe = pipe == Pipe::ToStdin ? write_end : read_end;
    HANDLE theirs = pipe == Pipe::ToStdin ? read_end : write_end;
    // If the child inherited our writing end too, its input would never end, even after we close
    // ours.
    SetHandleInformation(h.pipe, HANDLE_FLAG_INHERIT, 0);

    std::wstring command;
    for (const std::string &arg : args)
        command += (command.empty() ? L"" : L" ") + QuoteArgument(Widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = pipe == Pipe::ToStdin ? theirs : nullptr;
    startup.hStdOutput = pipe == Pipe::FromStdout ? theirs : h.log;
    startup.hStdError = h.log;
    PROCESS_INFORMATION info{};
    const std::wstring program = Widen(args[0]);
    // The program is passed separately, so it is not guessed from the command line. That line must
    // be a writable buffer, as CreateProcessW may change it.
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    // Taken before CloseHandle, which could replace the error.
    const DWORD why = GetLastError();
    // While this process held a copy of the writing end, Read would never see the end of the
    // child's output.
    CloseHandle(theirs);
    if (!started) {
        *error = "cannot start " + args[0] + ": " + SystemErrorText(why);
        return nullptr;
    }
    // Gives up only our handle; the child's thread keeps running.
    CloseHandle(info.hThread);
    h.process = info.hProcess;
    return child;
}

// Blocks until the buffer is full or the output ends, so a count below size means the end and 0
// means nothing was left. An error gives -1, even after some bytes were read.
int64_t ChildProcess::Read(uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        DWORD got = 0;
        // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 16 MiB.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - at, 1 << 24));
        if (!ReadFile(handles_->pipe, data + at, chunk, &got, nullptr)) {
            // Windows reports the closed writing end as this error; here it is the normal end of
            // the output.
            if (GetLastError() == ERROR_BROKEN_PIPE)
                break;
            return -1;
        }
        if (got == 0)
            break;
        at += got;
    }
    return static_cast<int64_t>(at);
}

// Returns true only when all bytes went into the pipe; on false, part of them may have gone
// through. It blocks while the pipe is full.
bool ChildProcess::Write(const uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - at, 1 << 24));
        if (!WriteFile(handles_->pipe, data + at, chunk, &written, nullptr) || written == 0)
            return false;
        at += written;
    }
    return true;
}

int ChildProcess::Wait()
{
    // Closing the pipe tells a child reading its input that no more comes; without this, both
    // sides could wait for each other forever.
    if (handles_->pipe != nullptr) {
        CloseHandle(handles_->pipe);
        handles_->pipe = nullptr;
    }
    if (handles_->process == nullptr)
        return -1;
    // Waits without the lock, so that Stop can end the child meanwhile. The lock is taken only to
    // close the handle.
    WaitForSingleObject(handles_->process, INFINITE);
    std::lock_guard<std::mutex> lock(handles_->mutex);
    DWORD code = 1;
    GetExitCodeProcess(handles_->process, &code);
    CloseHandle(handles_->process);
    handles_->process = nullptr;
    return static_cast<int>(code);
}

// Does nothing once Wait has closed the handle. It only requests the end; Wait still has to
// collect the result.
void ChildProcess::Stop()
{
    std::lock_guard<std::mutex> lock(handles_->mutex);
    if (handles_->process != nullptr)
        TerminateProcess(handles_->process, 1);
}

// Meant for after Wait: the child's inherited handle shares its file position with ours, so
// rewinding earlier would move where the child writes.
std::string ChildProcess::LastLogLine()
{
    if (handles_->log == nullptr)
        return std::string();
    std::string text;
    LARGE_INTEGER zero{};
    SetFilePointerEx(handles_->log, zero, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(handles_->log, buffer, sizeof buffer, &got, nullptr) && got > 0) {
        text.append(buffer, got);
        // Keeps only the tail of a long log, which bounds the memory while the last line is all
        // that is wanted.
        if (text.size() > 65536)
            text.erase(0, text.size() - 16384);
    }
    return LastLineOf(text);
}

// Waits after ending the child, so that it is gone before the log is closed.
ChildProcess::~ChildProcess()
{
    if (handles_->pipe != nullptr)
        CloseHandle(handles_->pipe);
    if (handles_->process != nullptr) {
        TerminateProcess(handles_->process, 1);
        WaitForSingleObject(handles_->process, INFINITE);
        CloseHandle(handles_->process);
    }
    if (handles_->log != nullptr)
        CloseHandle(handles_->log);
}

#else

// Here -1 marks a pipe or process that is not open; the id returns to -1 when Wait has reaped the
// child.
struct ChildProcess::Handles {
    pid_t pid = -1;
    int pipe = -1;
    std::FILE *log = nullptr;
    std::mutex mutex;  // Stop against Wait reaping the process
};

ChildProcess::ChildProcess() : handles_(std::make_unique<Handles>()) {}

// Ignoring SIGPIPE applies to the whole process from here on, and to the child as well, because
// ignored signals stay ignored across exec.
std::unique_ptr<ChildProcess> ChildProcess::Start(const std::vector<std::string> &args, Pipe pipe,
                                                  std::string *error)
{
    // A closed pipe must come back as an error from write, not end us.
    std::signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<ChildProcess> child(new ChildProcess());
    Handles &h = *child->handles_;
    // This file has no lasting name and disappears when it is closed.
    h.log = std::tmpfile();
    int fds[2];
    if (h.log == nullptr || ::pipe(fds) != 0) {
        *error = "cannot start " + args[0] + ": " + std::strerror(errno);
        return nullptr;
    }
    const int ours = pipe == Pipe::ToStdin ? fds[1] : fds[0];
    const int theirs = pipe == Pipe::ToStdin ? fds[0] : fds[1];
    // Keeps our end out of the child; a child holding the writing end of its own input would never
    // see that input end.
    fcntl(ours, F_SETFD, FD_CLOEXEC);
    h.pipe = ours;

    // The pointers refer to the caller's strings, which outlive the spawn call. The list must end
    // with a null pointer.
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child carries out these actions in the order they are added, so its pipe end is
    // duplicated before it is closed. When the pipe feeds its input, both output streams go to the
    // log.
    if (pipe == Pipe::ToStdin) {
        posix_spawn_file_actions_adddup2(&actions, theirs, 0);
        posix_spawn_file_actions_adddup2(&actions, fileno(h.log), 1);
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_adddup2(&actions, theirs, 1);
    }
    posix_spawn_file_actions_addclose(&actions, theirs);
    posix_spawn_file_actions_adddup2(&actions, fileno(h.log), 2);
    // The path is used as given, without a search through PATH. The error is returned as a number
    // and not through errno.
    const int spawned = posix_spawn(&h.pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(theirs);
    if (spawned != 0) {
        // The id is not defined after a failure, and the destructor would signal any positive
        // value.
        h.pid = -1;
        *error = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return nullptr;
    }
    return child;
}

int64_t ChildProcess::Read(uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = read(handles_->pipe, data + at, size - at);
        // A signal handler may interrupt the call before any data arrives; that is no error, so
        // the call is repeated.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return -1;
        if (n == 0)
            break;
        at += static_cast<std::size_t>(n);
    }
    return static_cast<int64_t>(at);
}

bool ChildProcess::Write(const uint8_t *data, std::size_t size)
{
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = write(handles_->pipe, data + at, size - at);
        if (n < 0 && errno == EINTR)
            continue;
        // A child that has closed its input shows up here, because SIGPIPE is ignored.
        if (n <= 0)
            return false;
        at += static_cast<std::size_t>(n);
    }
    return true;
}

// Closes the pipe first so that a child reading to the end of its input can finish. An exit status
// of 3 gives 3; a child ended by a signal gives -1, as does a call with no child left.
int ChildProcess::Wait()
{
    if (handles_->pipe >= 0) {
        close(handles_->pipe);
        handles_->pipe = -1;
    }
    if (handles_->pid <= 0)
        return -1;
    // Waits without reaping, so that Stop never signals a reused id.
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(handles_->pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    // The child has already exited, so reaping it is quick and Stop is not held up for long.
    std::lock_guard<std::mutex> lock(handles_->mutex);
    int status = 0;
    while (waitpid(handles_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    handles_->pid = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// SIGKILL cannot be caught, so the child gets no chance to clean up. Wait must still be called to
// reap it.
void ChildProcess::Stop()
{
    std::lock_guard<std::mutex> lock(handles_->mutex);
    if (handles_->pid > 0)
        kill(handles_->pid, SIGKILL);
}

// The id while the child has not been reaped, otherwise -1.
int ChildProcess::Id() const
{
    std::lock_guard<std::mutex> lock(handles_->mutex);
    return handles_->pid;
}

std::string ChildProcess::LastLogLine()
{
    if (handles_->log == nullptr)
        return std::string();
    std::fflush(handles_->log);
    // The child's descriptors share this file position, so the log is read after the child has
    // ended.
    std::rewind(handles_->log);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, handles_->log)) > 0) {
        text.append(buffer, n);
        if (text.size() > 65536)
            text.erase(0, text.size() - 16384);
    }
    return LastLineOf(text);
}

// Reaps the child after killing it, so that no zombie remains. No lock is taken: no other thread
// may still use the object here.
ChildProcess::~ChildProcess()
{
    if (handles_->pipe >= 0)
        close(handles_->pipe);
    if (handles_->pid > 0) {
        kill(handles_->pid, SIGKILL);
        while (waitpid(handles_->pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    if (handles_->log != nullptr)
        std::fclose(handles_->log);
}

#endif

// Sets *output only on success. The error is the last line the child logged, or its exit code if
// it logged nothing.
bool RunForOutput(const std::vector<std::string> &args, std::string *output, std::string *error)
{
    std::unique_ptr<ChildProcess> child = ChildProcess::Start(args, ChildProcess::Pipe::FromStdout, error);
    if (child == nullptr)
        return false;
    std::string text;
    uint8_t buffer[65536];
    while (true) {
        const int64_t n = child->Read(buffer, sizeof buffer);
        if (n <= 0)
            break;
        text.append(reinterpret_cast<const char *>(buffer), static_cast<std::size_t>(n));
        // The limit is 64 MiB. Leaving here destroys the child object, which also ends the
        // program.
        if (text.size() > (std::size_t{64} << 20)) {
            *error = args[0] + " wrote more than expected";
            return false;
        }
    }
    // Comes after all output has been read, since Wait closes the pipe and a child still writing
    // would fail.
    const int code = child->Wait();
    if (code != 0) {
        const std::string why = child->LastLogLine();
        *error = why.empty() ? args[0] + " failed (exit code " + std::to_string(code) + ")" : why;
        return false;
    }
    *output = std::move(text);
    return true;
}

}  // namespace minihost
