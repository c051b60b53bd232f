#include "minihost/platform/process.h"

#include "minihost/platform/paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>

#include "minihost/platform/windows_text.h"
#else
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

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


#ifndef _WIN32
// The tail of an open log file, read from its start.
std::string Tail(std::FILE *log)
{
    if (log == nullptr)
        return std::string();
    std::fflush(log);
    std::rewind(log);
    std::string text;
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, log)) > 0) {
        text.append(buffer, n);
        if (text.size() > 65536)
            text.erase(0, text.size() - 16384);
    }
    std::fseek(log, 0, SEEK_END);
    return text;
}
#endif

}  // namespace

#ifdef _WIN32

namespace {

// One argument as the C runtime splits a command line: quotes around it,
// backslashes doubled only before a quote.
std::wstring QuoteArgument(const std::wstring &arg)
{
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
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
        for (const wchar_t *p = block; *p != L'\0'; p += wcslen(p) + 1)
            entries.emplace_back(p);
        FreeEnvironmentStringsW(block);
    }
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
        std::erase_if(entries, [&](const std::wstring &e) { return name_of(e) == name; });
        entries.push_back(wide);
    }
    std::wstring result;
    for (const std::wstring &entry : entries)
        result += entry + L'\0';
    return result + L'\0';
}

HANDLE OpenStream(const std::string &path, bool output, SECURITY_ATTRIBUTES *inherit)
{
    return CreateFileW(Widen(path).c_str(), output ? GENERIC_WRITE : GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE, inherit,
                       output ? CREATE_ALWAYS : OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

struct Process::State {
    HANDLE process = nullptr;
    HANDLE input = nullptr;
    HANDLE log = nullptr;
    bool ended = false;
    int code = 0;
};

Process::Process() : state_(std::make_unique<State>()) {}

std::unique_ptr<Process> Process::Start(const std::vector<std::string> &argv,
                                        const ProcessOptions &options, std::string *error)
{
    if (argv.empty()) {
        *error = "no program to start";
        return nullptr;
    }
    std::unique_ptr<Process> process(new Process());
    State &s = *process->state_;
    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    std::vector<HANDLE> close_after;
    HANDLE in = GetStdHandle(STD_INPUT_HANDLE);
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    HANDLE err = GetStdHandle(STD_ERROR_HANDLE);
    const auto fail = [&](const std::string &why) {
        for (HANDLE h : close_after)
            CloseHandle(h);
        *error = "cannot start " + argv[0] + ": " + why;
        return nullptr;
    };
    if (options.log) {
        wchar_t folder[MAX_PATH + 1];
        wchar_t name[MAX_PATH + 1];
        if (GetTempPathW(MAX_PATH, folder) == 0 || GetTempFileNameW(folder, L"ond", 0, name) == 0)
            return fail("no log file (" + SystemErrorText(GetLastError()) + ")");
        s.log = CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                            &inherit, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (s.log == INVALID_HANDLE_VALUE) {
            s.log = nullptr;
            return fail("no log file (" + SystemErrorText(GetLastError()) + ")");
        }
        out = err = s.log;
    }
    const std::pair<const std::string *, HANDLE *> files[] = {
        {&options.stdin_path, &in}, {&options.stdout_path, &out}, {&options.stderr_path, &err}};
    for (const auto &[path, handle] : files) {
        if (path->empty())
            continue;
        *handle = OpenStream(*path, handle != &in, &inherit);
        if (*handle == INVALID_HANDLE_VALUE)
            return fail(*path + ": " + SystemErrorText(GetLastError()));
        close_after.push_back(*handle);
    }
    if (options.stdin_pipe) {
        HANDLE read_end = nullptr;
        if (!CreatePipe(&read_end, &s.input, &inherit, 0))
            return fail("no pipe (" + SystemErrorText(GetLastError()) + ")");
        SetHandleInformation(s.input, HANDLE_FLAG_INHERIT, 0);
        in = read_end;
        close_after.push_back(read_end);
    }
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
    const std::wstring program = Widen(argv[0]);
    const BOOL started = CreateProcessW(
        program.c_str(), command.data(), nullptr, nullptr, TRUE,
        CREATE_NO_WINDOW | (environment.empty() ? 0 : CREATE_UNICODE_ENVIRONMENT),
        environment.empty() ? nullptr : environment.data(), nullptr, &startup, &info);
    const DWORD why = GetLastError();
    for (HANDLE h : close_after)
        CloseHandle(h);
    close_after.clear();
    if (!started)
        return fail(SystemErrorText(why));
    CloseHandle(info.hThread);
    s.process = info.hProcess;
    return process;
}

bool Process::Write(const void *bytes, std::size_t size, std::string *error)
{
    const auto *data = static_cast<const uint8_t *>(bytes);
    std::size_t at = 0;
    while (at < size) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size - at, 1 << 24));
        if (state_->input == nullptr ||
            !WriteFile(state_->input, data + at, chunk, &written, nullptr) || written == 0) {
            *error = "the program stopped reading its input";
            return false;
        }
        at += written;
    }
    return true;
}

void Process::CloseInput()
{
    if (state_->input != nullptr)
        CloseHandle(state_->input);
    state_->input = nullptr;
}

int Process::Wait()
{
    if (!state_->ended && state_->process != nullptr) {
        WaitForSingleObject(state_->process, INFINITE);
        DWORD code = 1;
        GetExitCodeProcess(state_->process, &code);
        state_->code = static_cast<int>(code);
        state_->ended = true;
    }
    return state_->code;
}

bool Process::Ended(int *code)
{
    if (!state_->ended && state_->process != nullptr &&
        WaitForSingleObject(state_->process, 0) != WAIT_OBJECT_0)
        return false;
    *code = Wait();
    return true;
}

void Process::Stop() { Signal(0); }

void Process::Signal(int)
{
    if (!state_->ended && state_->process != nullptr)
        TerminateProcess(state_->process, 1);
}

long Process::PeakKilobytes() const { return 0; }

long Process::Id() const
{
    return state_->process != nullptr ? static_cast<long>(GetProcessId(state_->process)) : -1;
}

std::string Process::LastLogLine() const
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
        if (text.size() > 65536)
            text.erase(0, text.size() - 16384);
    }
    return LastLine(text);
}

Process::~Process()
{
    CloseInput();
    if (state_->process != nullptr) {
        if (!state_->ended) {
            TerminateProcess(state_->process, 1);
            WaitForSingleObject(state_->process, INFINITE);
        }
        CloseHandle(state_->process);
    }
    if (state_->log != nullptr)
        CloseHandle(state_->log);
}

int ProcessId() { return static_cast<int>(GetCurrentProcessId()); }

#else

struct Process::State {
    pid_t pid = -1;
    int input = -1;
    std::FILE *log = nullptr;
    bool ended = false;
    int code = 0;
    long peak_kb = 0;
};

Process::Process() : state_(std::make_unique<State>()) {}

std::unique_ptr<Process> Process::Start(const std::vector<std::string> &argv,
                                        const ProcessOptions &options, std::string *error)
{
    if (argv.empty()) {
        *error = "no program to start";
        return nullptr;
    }
    // A closed pipe must come back as an error from write, not end us.
    if (options.stdin_pipe)
        signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<Process> process(new Process());
    State &s = *process->state_;
    const auto fail = [&](int code) {
        *error = "cannot start " + argv[0] + ": " + std::strerror(code);
        return nullptr;
    };
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    struct ActionsGuard {
        posix_spawn_file_actions_t *actions;
        ~ActionsGuard() { posix_spawn_file_actions_destroy(actions); }
    } guard{&actions};
    int pipe_read = -1;
    if (options.stdin_pipe) {
        int fds[2];
        if (pipe(fds) != 0)
            return fail(errno);
        fcntl(fds[1], F_SETFD, FD_CLOEXEC);
        pipe_read = fds[0];
        s.input = fds[1];
        posix_spawn_file_actions_adddup2(&actions, pipe_read, 0);
        posix_spawn_file_actions_addclose(&actions, pipe_read);
    } else if (!options.stdin_path.empty()) {
        posix_spawn_file_actions_addopen(&actions, 0, options.stdin_path.c_str(), O_RDONLY, 0);
    }
    if (options.log) {
        s.log = std::tmpfile();
        if (s.log == nullptr)
            return fail(errno);
        posix_spawn_file_actions_adddup2(&actions, fileno(s.log), 1);
        posix_spawn_file_actions_adddup2(&actions, fileno(s.log), 2);
    }
    if (!options.stdout_path.empty())
        posix_spawn_file_actions_addopen(&actions, 1, options.stdout_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (!options.stderr_path.empty())
        posix_spawn_file_actions_addopen(&actions, 2, options.stderr_path.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<char *> args;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    std::vector<std::string> env_storage;
    char **env = environ;
    std::vector<char *> env_pointers;
    if (!options.environment.empty()) {
        const auto name_of = [](const std::string &entry) { return entry.substr(0, entry.find('=')); };
        for (char **e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string entry = *e;
            if (std::none_of(options.environment.begin(), options.environment.end(),
                             [&](const std::string &c) { return name_of(c) == name_of(entry); }))
                env_storage.push_back(entry);
        }
        env_storage.insert(env_storage.end(), options.environment.begin(),
                           options.environment.end());
        for (std::string &entry : env_storage)
            env_pointers.push_back(entry.data());
        env_pointers.push_back(nullptr);
        env = env_pointers.data();
    }
    const int spawned = posix_spawn(&s.pid, argv[0].c_str(), &actions, nullptr, args.data(), env);
    if (pipe_read >= 0)
        close(pipe_read);
    if (spawned != 0) {
        s.pid = -1;
        return fail(spawned);
    }
#ifdef __linux__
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

bool Process::Write(const void *bytes, std::size_t size, std::string *error)
{
    const auto *data = static_cast<const uint8_t *>(bytes);
    std::size_t at = 0;
    while (at < size) {
        const ssize_t n = state_->input < 0 ? -1 : write(state_->input, data + at, size - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            *error = "the program stopped reading its input";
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

namespace {

int CodeOf(int status)
{
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

}  // namespace

int Process::Wait()
{
    if (!state_->ended && state_->pid > 0) {
        int status = 0;
        rusage usage{};
        while (wait4(state_->pid, &status, 0, &usage) < 0 && errno == EINTR) {
        }
        state_->code = CodeOf(status);
        state_->peak_kb = usage.ru_maxrss;
        state_->ended = true;
    }
    return state_->code;
}

bool Process::Ended(int *code)
{
    if (!state_->ended && state_->pid > 0) {
        int status = 0;
        rusage usage{};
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

void Process::Stop() { Signal(SIGTERM); }

void Process::Signal(int signal_number)
{
    if (!state_->ended && state_->pid > 0)
        kill(state_->pid, signal_number);
}

long Process::PeakKilobytes() const { return state_->peak_kb; }

long Process::Id() const { return static_cast<long>(state_->pid); }

std::string Process::LastLogLine() const { return LastLine(Tail(state_->log)); }

Process::~Process()
{
    CloseInput();
    if (!state_->ended && state_->pid > 0) {
        kill(state_->pid, SIGTERM);
        Wait();
    }
    if (state_->log != nullptr)
        std::fclose(state_->log);
}

int ProcessId() { return static_cast<int>(getpid()); }

#endif

namespace {

// Whether `candidate` is a program file this process may run.
bool IsProgram(const std::string &candidate)
{
#ifdef _WIN32
    std::error_code ec;
    return std::filesystem::is_regular_file(PathOf(candidate), ec);
#else
    struct stat info {};
    return stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
           access(candidate.c_str(), X_OK) == 0;
#endif
}

}  // namespace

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

#ifndef _WIN32
namespace {

struct FileCloser {
    void operator()(std::FILE *file) const { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string ReadAll(std::FILE *file)
{
    std::string text;
    std::fflush(file);
    std::rewind(file);
    char buffer[4096];
    std::size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
        text.append(buffer, n);
    return text;
}

}  // namespace

bool RunProgram(const std::vector<std::string> &args, ProgramOutput *output, std::string *error)
{
    // Files, not pipes, take what the program prints: nothing can block
    // while we wait for it, however much it writes.
    File out(std::tmpfile());
    File err(std::tmpfile());
    if (args.empty() || out == nullptr || err == nullptr) {
        *error = std::string("cannot run a program: ") + std::strerror(errno);
        return false;
    }
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, fileno(out.get()), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(err.get()), 2);
    pid_t pid = -1;
    const int spawned =
        posix_spawn(&pid, args[0].c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        *error = "cannot start " + args[0] + ": " + std::strerror(spawned);
        return false;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) {
            *error = "lost " + args[0] + ": " + std::strerror(errno);
            return false;
        }
    }
    output->exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    output->out = ReadAll(out.get());
    output->err = ReadAll(err.get());
    return true;
}

#endif

std::string LastLine(const std::string &text)
{
    std::string t = text;
    while (!t.empty() && (t.back() == '\n' || t.back() == '\r' || t.back() == ' '))
        t.pop_back();
    const auto start = t.find_last_of("\r\n");
    std::string line = start == std::string::npos ? t : t.substr(start + 1);
    if (line.size() > 300)
        line.resize(300);
    return line;
}

}  // namespace minihost
