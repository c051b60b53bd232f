/*
 * Starts child programs with their standard streams tied to pipes, files or a temporary log, once
 * for Windows and once for POSIX. Start builds the streams and launches the child; the caller then
 * feeds it with Write, drains it with Read and collects its exit code with Wait, which closes both
 * pipes first. A mutex in State lets one thread stop the child while another waits for it.
 * RunProgram and RunForOutput, shared by both systems, put these steps together for a program
 * whose whole output is wanted.
 */
#include "minihost/platform/process.h"

#include "minihost/platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "minihost/platform/windows_text.h"
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;
#endif

namespace minihost {

namespace {

// A log keeps its last 16 KB once it passes 64 KB: enough for the line
// that says what went wrong.
constexpr std::size_t kLogKeep = 16384;
constexpr std::size_t kLogMax = 65536;

// Called after each block read from a log. Cutting down to 16 KB, well under the limit, means many
// blocks pass between two cuts: with 4096-byte blocks the 17th brings the text to 69632 bytes, and
// 53248 are dropped from the front.
void KeepTail(std::string *text)
{
    if (text->size() > kLogMax)
        text->erase(0, text->size() - kLogKeep);
}

}  // namespace

#ifdef _WIN32

namespace {

// One argument as the C runtime splits a command line: quotes around it,
// backslashes doubled only before a quote.
std::wstring QuoteArgument(const std::wstring &arg)
{
    std::wstring quoted = L"\"";
    // The run of backslashes just seen, held back until the next character tells whether they must
    // be doubled.
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // A quote needs the run doubled and one more backslash for itself: one backslash before a
        // quote becomes three. Before other characters the run is copied as it is.
        if (c == L'"')
            quoted.append(backslashes * 2 + 1, L'\\');
        else
            quoted.append(backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, L'\\');
    return quoted + L"\"";
}

// This process's environment with `changes` ("NAME=value") over it, as the
// block CreateProcessW takes; empty when there are no changes.
std::wstring EnvironmentBlock(const std::vector<std::string> &changes)
{
    if (changes.empty())
        return std::wstring();
    std::vector<std::wstring> entries;
    if (wchar_t *block = GetEnvironmentStringsW()) {
        // The block is a row of null-terminated strings, ended by an empty one.
        for (const wchar_t *p = block; *p != L'\0'; p += wcslen(p) + 1)
            entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
    // Names are compared in upper case because Windows ignores their case: a change to PATH must
    // replace an entry spelled "Path".
    const auto name_of = [](const std::wstring &entry) {
        // "=C:=C:\x" entries keep their leading "=".
        const auto eq = entry.find(L'=', 1);
        std::wstring name = entry.substr(0, eq);
        for (wchar_t &c : name)
            c = static_cast<wchar_t>(towupper(c));
        return name;
    };
    for (const std::string &change : changes) {
        const std::wstring wide = Widen(change);
        const std::wstring name = name_of(wide);
        // Removing the old entry first keeps names unique; of two changes to one name, the later
        // wins.
        std::erase_if(entries, [&](const std::wstring &e) { return name_of(e) == name; });
        entries.push_back(wide);
    }
    std::wstring result;
    for (const std::wstring &entry : entries)
        result += entry + L'\0';
    // The extra null ends the block.
    return result + L'\0';
}

// An output is created or emptied, an input must exist. `inherit` makes the handle one the child
// can receive.
HANDLE OpenStream(const std::wstring &path, bool output, SECURITY_ATTRIBUTES *inherit)
{
    return CreateFileW(path.c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, inherit,
                       output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

// What one child needs until the destructor. A null handle means that there is no such stream, or
// that it has been closed; a null `process` means that nothing was started.
struct Process::State {
    HANDLE process = nullptr;
    HANDLE input = nullptr;   // our end of the pipe to its standard input
    HANDLE output = nullptr;  // our end of the pipe from its standard output
    HANDLE log = nullptr;
    std::mutex mutex;  // `ended` and `code`, between Stop and Wait
    bool ended = false;
    int code = 0;
};

Process::Process() : state_(std::make_unique<State>()) {}

std::unique_ptr<Process> Process::Start(const std::vector<std::string> &argv,
                                        const ProcessOptions &options, Failure *failure)
{
    if (argv.empty()) {
        SetFailure(failure, FailureKind::NoProgram, "no program to start");
        return nullptr;
    }
    std::unique_ptr<Process> process(new Process());
    State &s = *process->state_;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // The child's ends, closed here once it has its own copies.
    std::vector<HANDLE> close_after;
    // Streams the options leave alone are this process's own. Later choices overwrite earlier
    // ones: the log, then files, then pipes.
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    // Closes only the child's ends. Ours sit in State and are closed by the destructor when
    // `process` goes out of scope.
    const auto fail = [&](const std::string &why) {
        for (HANDLE h : close_after)
            CloseHandle(h);
        SetFailure(failure, FailureKind::NoProgram, "cannot start " + argv[0] + ": " + why);
        return nullptr;
    };
    if (options.log) {
        wchar_t folder[MAX_PATH + 1];
        wchar_t name[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"ond", 0, name) == 0)
            return fail("no log file (" + SystemErrorText(GetLastError()) + ")");
        // The log goes away by itself when its last handle is closed, so no path has to be
        // remembered for removal.
        s.log = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (s.log == INVALID_HANDLE_VALUE) {
            s.log = nullptr;
            return fail("no log file (" + SystemErrorText(GetLastError()) + ")");
        }
        out = err = s.log;
    }
    const std::pair<std::wstring, HANDLE *> files[] = {
        {options.stdin_null ? std::wstring(L"NUL") : Widen(options.stdin_path), &in},
        {Widen(options.stdout_path), &out},
        {Widen(options.stderr_path), &err}};
    // An empty path leaves the stream as set above, so a log still takes whichever of the two
    // outputs has no file of its own.
    for (const auto &[path, handle] : files) {
        if (path.empty())
            continue;
        *handle = OpenStream(path, handle != &in, &inherit);
        if (*handle == INVALID_HANDLE_VALUE)
            return fail(Narrow(path) + ": " + SystemErrorText(GetLastError()));
        close_after.push_back(*handle);
    }
    if (options.stdin_pipe) {
        HANDLE read_end = nullptr;
        if (!CreatePipe(&read_end, &s.input, &inherit, 0))
            return fail("no pipe (" + SystemErrorText(GetLastError()) + ")");
        // Our end stays in this process only.
        SetHandleInformation(s.input, HANDLE_FLAG_INHERIT, 0);
        in = read_end;
        close_after.push_back(read_end);
    }
    if (options.stdout_pipe) {
        HANDLE write_end = nullptr;
        if (!CreatePipe(&s.output, &write_end, &inherit, 0))
            return fail("no pipe (" + SystemErrorText(GetLastError()) + ")");
        // If the child held a copy of the read end, its writes would not fail after we had closed
        // ours.
        SetHandleInformation(s.output, HANDLE_FLAG_INHERIT, 0);
        out = write_end;
        close_after.push_back(write_end);
    }
    // CreateProcessW may write into the command line it is given, hence a string of our own rather
    // than a constant.
    std::wstring command;
    for (const std::string &arg : argv)
        command += (command.empty() ? L"" : L" ") + QuoteArgument(Widen(arg));
    std::wstring environment = EnvironmentBlock(options.environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    PROCESS_INFORMATION info{};
    // Given as the application name, argv[0] is not searched for in PATH; FindProgram does that
    // beforehand.
    const std::wstring program = Widen(argv[0]);
    const BOOL started = CreateProcessW(
        program.c_str(), command.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
        environment.empty() ? nullptr : environment.data(), nullptr, &startup, &info);
    // Kept before the CloseHandle calls, which may change the last error.
    const DWORD why = GetLastError();
    for (HANDLE h : close_after)
        CloseHandle(h);
    // Emptied so that `fail` below does not close the same handles twice.
    close_after.clear();
    if (!started)
        return fail(SystemErrorText(why));
    CloseHandle(info.hThread);
    s.process = info.hProcess;
    return process;
}

// Writes everything or returns false, in which case part of the bytes may have gone out. An empty
// write succeeds even without a pipe.
bool Process::Write(const void *bytes, std::size_t size)
{
    const auto *data = static_cast<const uint8_t *>(bytes);
    std::size_t at = 0;
    while (at < size) {
        DWORD written = 0;
        // A DWORD cannot hold every size_t, so the bytes go in blocks of at most 16 MB: 20 MB
        // takes at least two calls.
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - at, 1 << 24));
        if (state_->input == nullptr ||
            !WriteFile(state_->input, data + at, chunk, &written, nullptr) || written == 0) {
            return false;
        }
        at += written;
    }
    return true;
}

// Gives the child the end of its input. May be called again, since the handle is set to null.
void Process::CloseInput()
{
    if (state_->input != nullptr)
        CloseHandle(state_->input);
    state_->input = nullptr;
}

// Keeps reading until `size` bytes are there, so a shorter count means the end of the output, and
// 0 means nothing is left or there is no pipe. An error gives -1, even after some bytes were read.
int64_t Process::Read(void *bytes, std::size_t size)
{
    auto *data = static_cast<uint8_t *>(bytes);
    std::size_t at = 0;
    while (at < size && state_->output != nullptr) {
        DWORD got = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - at, 1 << 24));
        if (!ReadFile(state_->output, data + at, chunk, &got, nullptr)) {
            // How Windows reports that the writing end is closed: the normal end of output, not an
            // error.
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

// Closing the pipes first keeps the two sides from waiting on each other: a child reading its
// input sees the end, and one writing its output cannot hang on a full pipe. Output still wanted
// must be read before this. Calling again returns the same code.
int Process::Wait()
{
    CloseInput();
    if (state_->output != nullptr)
        CloseHandle(state_->output);
    state_->output = nullptr;
    if (state_->process == nullptr)
        return state_->code;
    // Waited for without the lock, because Stop needs it to end the child that is being waited
    // for.
    WaitForSingleObject(state_->process, INFINITE);
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->ended) {
        DWORD code = 1;
        GetExitCodeProcess(state_->process, &code);
        state_->code = static_cast<int>(code);
        state_->ended = true;
    }
    return state_->code;
}

bool Process::Ended(int *code)
{
    {
        // The lock is let go at the end of this block, since Wait below takes the same mutex and
        // it cannot be taken twice.
        std::lock_guard<std::mutex> lock(state_->mutex);
        if (state_->ended || state_->process == nullptr) {
            *code = state_->code;
            return true;
        }
    }
    // A zero timeout only asks whether the child has ended. If so, Wait fetches the code at once,
    // and closes our pipe ends as well.
    if (WaitForSingleObject(state_->process, 0) != WAIT_OBJECT_0)
        return false;
    *code = Wait();
    return true;
}

void Process::Stop()
{
    // The handle stays open until the destructor, so it names this child
    // however long ago it ended.
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->ended && state_->process != nullptr)
        TerminateProcess(state_->process, 1);
}

// Windows has no such signals to send, so whatever the number, the child is terminated with exit
// code 1.
void Process::Signal(int)
{
    Stop();
}

// Not measured on Windows; 0 stands for unknown.
long Process::PeakKilobytes() const
{
    return 0;
}

long Process::Id() const
{
    return state_->process != nullptr ? static_cast<long>(GetProcessId(state_->process)) : -1;
}

std::string Process::LogText() const
{
    if (state_->log == nullptr)
        return std::string();
    std::string text;
    LARGE_INTEGER start{};
    SetFilePointerEx(state_->log, start, nullptr, FILE_BEGIN);
    char buffer[4096];
    DWORD n = 0;
    while (ReadFile(state_->log, buffer, sizeof buffer, &n, nullptr) && n > 0) {
        text.append(buffer, n);
        KeepTail(&text);
    }
    // The child shares this position: it goes on writing at the end.
    SetFilePointerEx(state_->log, start, nullptr, FILE_END);
    return text;
}

// A child still running is killed, so one that should finish must be waited for first. The process
// handle is closed only after Stop and Wait have used it.
Process::~Process()
{
    Stop();
    Wait();
    if (state_->process != nullptr)
        CloseHandle(state_->process);
    if (state_->log != nullptr)
        CloseHandle(state_->log);
}

int ProcessId()
{
    return static_cast<int>(GetCurrentProcessId());
}

#else

// What one child needs until the destructor. -1 marks a descriptor that is absent or closed, and a
// `pid` that was never started.
struct Process::State {
    pid_t pid = -1;
    int input = -1;   // our end of the pipe to its standard input
    int output = -1;  // our end of the pipe from its standard output
    std::FILE *log = nullptr;
    std::mutex mutex;  // `ended` and the reaping, between Stop and Wait
    bool ended = false;
    int code = 0;
    long peak_kb = 0;
};

Process::Process() : state_(std::make_unique<State>()) {}

std::unique_ptr<Process> Process::Start(const std::vector<std::string> &argv,
                                        const ProcessOptions &options, Failure *failure)
{
    if (argv.empty()) {
        SetFailure(failure, FailureKind::NoProgram, "no program to start");
        return nullptr;
    }
    // A closed pipe must come back as an error from write, not end us.
    if (options.stdin_pipe)
        signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Process> process(new Process());
    State &s = *process->state_;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's ends of the pipes, closed here once it has its copies.
    std::vector<int> theirs;
    // Runs on every way out of Start. After a successful start it matters just as much: if we kept
    // the writing end of the output pipe, Read would never come to the end. Our own ends belong to
    // State and are closed by the destructor.
    struct Cleanup {
        posix_spawn_file_actions_t *actions;
        std::vector<int> *fds;
        ~Cleanup()
        {
            posix_spawn_file_actions_destroy(actions);
            for (int fd : *fds)
                close(fd);
        }
    } cleanup{&actions, &theirs};
    // Takes the error number as a value, because posix_spawn returns its error instead of setting
    // errno.
    const auto fail = [&](int code) {
        SetFailure(failure, FailureKind::NoProgram,
                   "cannot start " + argv[0] + ": " + std::strerror(code));
        return nullptr;
    };
    // A pipe whose end `ours` (0 read, 1 write) stays here. Both ends are
    // close-on-exec from the start, so that no program another thread
    // starts meanwhile holds them (a clip would never see its end); the
    // child's copy on 0 or 1 is made without the flag.
    const auto make_pipe = [&](int ours, int *kept, int *child_end) {
        int fds[2];
        if (pipe2(fds, O_CLOEXEC) != 0)
            return false;
        *kept = fds[ours];
        *child_end = fds[1 - ours];
        theirs.push_back(*child_end);
        return true;
    };
    if (options.log) {
        // The file has no name to clean up; it is gone once closed.
        s.log = std::tmpfile();
        if (s.log == nullptr)
            return fail(errno);
        // Only the copies on 1 and 2 go to the child.
        fcntl(fileno(s.log), F_SETFD, FD_CLOEXEC);
        // The child carries out the actions in the order they are added, so a pipe or file set on
        // 1 or 2 further down replaces the log there. RunProgram counts on this to log the errors
        // only.
        posix_spawn_file_actions_adddup2(&actions, fileno(s.log), 1);
        posix_spawn_file_actions_adddup2(&actions, fileno(s.log), 2);
    }
    // The first choice that applies wins: pipe, null device, file. With none, the child keeps our
    // standard input.
    if (options.stdin_pipe) {
        int child_end = -1;
        if (!make_pipe(1, &s.input, &child_end))
            return fail(errno);
        posix_spawn_file_actions_adddup2(&actions, child_end, 0);
    } else if (options.stdin_null) {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    } else if (!options.stdin_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    }
    if (options.stdout_pipe) {
        int child_end = -1;
        if (!make_pipe(0, &s.output, &child_end))
            return fail(errno);
        posix_spawn_file_actions_adddup2(&actions, child_end, 1);
    } else if (!options.stdout_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    if (!options.stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (options.passed_descriptor >= 0) {
        // A close-on-exec copy above the standard streams and any pipe end
        // the actions above still read, put on 3 last: nothing before it can
        // be the descriptor it overwrites, and no other child gets it.
        const int copy = fcntl(options.passed_descriptor, F_DUPFD_CLOEXEC, 10);
        if (copy < 0)
            return fail(errno);
        // Closed by Cleanup once the child has its copy; the caller's own descriptor stays open.
        theirs.push_back(copy);
        posix_spawn_file_actions_adddup2(&actions, copy, kPassedDescriptor);
    }
    // The pointers lead into the strings of `argv`, which outlive the call; the list must end with
    // a null pointer.
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    char **env = environ;
    std::vector<char *> env_pointers;
    if (!options.environment.empty()) {
        // The name is what stands before the first "=", so "A=1=2" has the name "A". Case counts
        // here.
        const auto name_of = [](const std::string &entry) {
            return entry.substr(0, entry.find('='));
        };
        // Inherited entries that a change names are left out, so the child does not find both the
        // old and the new value.
        for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string entry = *e;
            if (std::none_of(options.environment.begin(), options.environment.end(),
                             [&](const std::string &c) { return name_of(c) == name_of(entry); }))
                env_storage.push_back(entry);
        }
        env_storage.insert(env_storage.end(), options.environment.begin(),
                           options.environment.end());
        // Pointers are taken only now that the list is complete: adding a string could move the
        // others and leave the pointers dangling.
        for (std::string &entry : env_storage)
            env_pointers.push_back(entry.data());
        env_pointers.push_back(nullptr);
        env = env_pointers.data();
    }
    // argv[0] is taken as a path, with no search through PATH; FindProgram does that beforehand.
    const int spawned = posix_spawn(&s.pid, argv[0].c_str(), &actions, nullptr, args.data(), env);
    if (spawned != 0) {
        // Stop and Wait in the destructor act only on a positive id, so a failed start must not
        // leave one here.
        s.pid = -1;
        return fail(spawned);
    }
#ifdef __linux__
    // Set from outside on the child already started, as the spawn actions have no step for limits.
    // 0 means no limit.
    if (options.cpu_seconds > 0) {
        const rlimit limit{options.cpu_seconds, options.cpu_seconds};
        prlimit(s.pid, RLIMIT_CPU, &limit, nullptr);
    }
    if (options.address_space_bytes > 0) {
        const rlimit limit{options.address_space_bytes, options.address_space_bytes};
        prlimit(s.pid, RLIMIT_AS, &limit, nullptr);
    }
#endif
    return process;
}

// A pipe may take fewer bytes than offered, so the rest is offered again until all are written.
// After false, part of them may have gone out.
bool Process::Write(const void *bytes, std::size_t size)
{
    const auto *data = static_cast<const uint8_t *>(bytes);
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = state_->input < 0 ? -1 : write(state_->input, data + at, size - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

void Process::CloseInput()
{
    if (state_->input >= 0)
        close(state_->input);
    state_->input = -1;
}

// Keeps reading until `size` bytes are there, so a shorter count means the end of the output. A
// missing pipe reads as an end at once; an error gives -1, even after some bytes were read.
int64_t Process::Read(void *bytes, std::size_t size)
{
    auto *data = static_cast<uint8_t *>(bytes);
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = state_->output < 0 ? 0 : read(state_->output, data + at, size - at);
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

namespace {

// One number for both kinds of ending, as shells give it: exit(3) is 3, and a child killed by
// SIGKILL (9) is 128 + 9 = 137.
int CodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

// Closes both pipes first, so that the child sees the end of its input and cannot hang on a full
// output pipe; what is still wanted must be read before. Calling again returns the stored code.
int Process::Wait()
{
    CloseInput();
    if (state_->output >= 0)
        close(state_->output);
    state_->output = -1;
    if (state_->pid <= 0)
        return state_->code;
    // Waits without reaping first, so that a Stop from another thread never
    // signals an id the system has given to another process.
    siginfo_t info{};
    // Done without the lock, so that Stop can take it and end the child. If Ended has already
    // reaped the child, this fails at once and the stored code is returned below.
    while (waitid(P_PID, static_cast<id_t>(state_->pid), &info, WEXITED | WNOWAIT) < 0 &&
           errno == EINTR) {
    }
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->ended) {
        int status = 0;
        rusage usage{};
        // Reaping frees the id, so it happens under the lock, together with setting `ended`. The
        // child has ended by now, so this does not hold the lock for long.
        while (wait4(state_->pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        state_->code = CodeOf(status);
        state_->peak_kb = usage.ru_maxrss;
        state_->ended = true;
    }
    return state_->code;
}

// Reaps the child if it has ended, but leaves our pipe ends open, so output still in the pipe can
// be read. True with code 0 when nothing was started.
bool Process::Ended(int *code)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->ended && state_->pid > 0) {
        int status = 0;
        rusage usage{};
        // With WNOHANG the call returns 0 at once while the child runs, so holding the lock here
        // does not delay Stop.
        const pid_t got = wait4(state_->pid, &status, WNOHANG, &usage);
        if (got == 0)
            return false;
        state_->code = got == state_->pid ? CodeOf(status) : -1;
        state_->peak_kb = usage.ru_maxrss;
        state_->ended = true;
    }
    *code = state_->code;
    return true;
}

// SIGKILL cannot be caught or ignored, which is why the destructor can go on to wait for the
// child.
void Process::Stop()
{
    Signal(SIGKILL);
}

void Process::Signal(int signal_number)
{
    std::lock_guard<std::mutex> lock(state_->mutex);
    // While `ended` is false the child has not been reaped and the system cannot give its id to
    // another process. The lock keeps that true until the signal is sent.
    if (!state_->ended && state_->pid > 0)
        kill(state_->pid, signal_number);
}

// Filled in when the child is reaped by Wait or Ended; 0 before that.
long Process::PeakKilobytes() const
{
    return state_->peak_kb;
}

// Still the old number after the child has been reaped, when the system may use it again.
long Process::Id() const
{
    return static_cast<long>(state_->pid);
}

std::string Process::LogText() const
{
    if (state_->log == nullptr)
        return std::string();
    // pread: the child shares the file's position and goes on writing there.
    const int fd = fileno(state_->log);
    std::string text;
    char buffer[4096];
    // Kept apart from the length of `text`, which shrinks when KeepTail cuts it.
    off_t at = 0;
    while (true) {
        const ssize_t n = pread(fd, buffer, sizeof buffer, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buffer, static_cast<std::size_t>(n));
        KeepTail(&text);
        at += n;
    }
    return text;
}

// A child still running is killed and then reaped, so no zombie stays behind. One that should
// finish must be waited for first.
Process::~Process()
{
    Stop();
    Wait();
    if (state_->log != nullptr)
        std::fclose(state_->log);
}

int ProcessId()
{
    return static_cast<int>(getpid());
}

#endif

std::string Process::LastLogLine() const
{
    return LastLine(LogText());
}

namespace {

// Whether `candidate` is a program file this process may run.
bool IsProgram(const std::string &candidate)
{
#ifdef _WIN32
    // With an error code the check does not throw; a name that cannot be examined counts as no
    // program.
    std::error_code ec;
    return std::filesystem::is_regular_file(PathOf(candidate), ec);
#else
    struct stat info {};
    // The file type matters because folders commonly carry the execute permission too.
    return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(candidate.c_str(), X_OK) == 0;
#endif
}

}  // namespace

// Returns the first match in PATH order, or an empty string when PATH is unset or no folder has
// the program.
std::string FindProgram(const std::string &name)
{
#ifdef _WIN32
    const char list_separator = ';';
    const std::string file = "\\" + name + ".exe";
#else
    const char list_separator = ':';
    const std::string file = "/" + name;
#endif
    const char *path = std::getenv("PATH");
    if (path == nullptr)
        return std::string();
    const std::string dirs = path;
    std::size_t at = 0;
    // "<=" with `end` + 1 as the next start handles the last folder: in "/bin:/usr/bin" (13
    // characters) the starts are 0 and 5, then 14 ends the loop. Empty entries are skipped, not
    // taken as the current folder.
    while (at <= dirs.size()) {
        std::size_t end = dirs.find(list_separator, at);
        if (end == std::string::npos)
            end = dirs.size();
        const std::string dir = dirs.substr(at, end - at);
        at = end + 1;
        if (!dir.empty() && IsProgram(dir + file))
            return dir + file;
    }
    return std::string();
}

bool RunProgram(const std::vector<std::string> &args, ProgramOutput *output, Failure *failure)
{
    // Its errors go to a file, its output is read here as it comes: it can
    // never block on a full pipe while we wait.
    ProcessOptions options;
    options.stdin_null = true;
    options.stdout_pipe = true;
    options.log = true;
    std::unique_ptr<Process> child = Process::Start(args, options, failure);
    if (child == nullptr)
        return false;
    // 64 MB. Past it the function returns, and the destructor of `child` kills the program.
    constexpr std::size_t kMaxOutput = std::size_t{64} << 20;
    std::string text;
    char buffer[65536];
    int64_t n;
    while ((n = child->Read(buffer, sizeof buffer)) > 0) {
        text.append(buffer, static_cast<std::size_t>(n));
        if (text.size() > kMaxOutput)
            return SetFailure(failure, FailureKind::Input, args[0] + " wrote more than expected");
    }
    // Only after the reading loop, since Wait closes the output pipe; and before LogText, so that
    // the log is complete.
    output->exit_code = child->Wait();
    output->out = std::move(text);
    output->err = child->LogText();
    return true;
}

// Treats an exit code other than 0 as failure, with the last line of the program's errors as the
// reason. *output is set only on success.
bool RunForOutput(const std::vector<std::string> &args, std::string *output, Failure *failure)
{
    ProgramOutput run;
    if (!RunProgram(args, &run, failure))
        return false;
    if (run.exit_code != 0) {
        const std::string why = LastLine(run.err);
        return SetFailure(failure, FailureKind::Input,
                          why.empty() ? args[0] + " failed (exit code " +
                                            std::to_string(run.exit_code) + ")"
                                      : why);
    }
    *output = std::move(run.out);
    return true;
}

std::string LastLine(const std::string &text)
{
    std::string t = text;
    // Trailing line ends and spaces go first, or a text ending in a newline would give an empty
    // last line.
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    // A lone "\r" also starts a line, so of a progress display that rewrites itself only the final
    // state is kept: "10%\r20%\n" gives "20%".
    const auto start = t.find_last_of("\r\n");
    std::string line = start == std::string::npos ? t : t.substr(start + 1);
    // At most 300 bytes, to keep a failure message short.
    if (line.size() > 300)
        line.resize(300);
    return line;
}

}  // namespace minihost
