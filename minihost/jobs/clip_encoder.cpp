#include "minihost/jobs/clip_encoder.h"

#include "minihost/platform/paths.h"
#include "minihost/platform/process.h"
#include "minihost/platform/windows_text.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
extern char **environ;
#endif

namespace minihost {

namespace {

char Lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsWith(const std::string &text, const std::string &suffix)
{
    if (text.size() < suffix.size())
        return false;
    for (std::size_t i = 0; i < suffix.size(); ++i)
        if (Lower(text[text.size() - suffix.size() + i]) != suffix[i])
            return false;
    return true;
}

#ifndef _WIN32
// The last non-empty line of ffmpeg's log: what it says went wrong.
std::string LastLine(std::FILE *log)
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
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' '))
        text.pop_back();
    const auto start = text.find_last_of("\r\n");
    std::string line = start == std::string::npos ? text : text.substr(start + 1);
    if (line.size() > 200)
        line.resize(200);
    return line;
}
#endif

std::vector<std::string> FfmpegArguments(const std::string &ffmpeg, const std::string &output,
                                         const ClipEncoder::Settings &s)
{
    const bool rgba = s.format == ClipFormat::Webm;
    std::vector<std::string> args = {
        ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y",
        "-f", "rawvideo", "-pix_fmt", rgba ? "rgba" : "rgb24",
        "-video_size", std::to_string(s.width) + "x" + std::to_string(s.height),
        "-framerate", std::to_string(s.fps.num) + "/" + std::to_string(s.fps.den),
        "-i", "pipe:0"};
    switch (s.format) {
    case ClipFormat::Mp4:
        args.insert(args.end(), {"-c:v", "libx264", "-preset", "medium", "-crf", "18",
                                 "-pix_fmt", "yuv420p", "-movflags", "+faststart", "-f", "mp4"});
        break;
    case ClipFormat::Webm:
        args.insert(args.end(), {"-c:v", "libvpx-vp9", "-crf", "30", "-b:v", "0", "-pix_fmt",
                                 "yuva420p", "-f", "webm"});
        break;
    case ClipFormat::Gif: {
        std::string graph = "[0:v]";
        if (s.gif_width > 0 && s.gif_width < s.width)
            graph += "scale=" + std::to_string(s.gif_width) + ":-1:flags=lanczos,";
        graph += "split[a][b];[a]palettegen=stats_mode=diff[p];[b][p]paletteuse=dither=bayer:"
                 "bayer_scale=4";
        args.insert(args.end(), {"-filter_complex", graph, "-loop", "0", "-f", "gif"});
        break;
    }
    case ClipFormat::None:
        break;
    }
    // The "file:" protocol keeps ffmpeg from reading anything else into the
    // name (a leading "-", "concat:" or a URL).
    args.push_back("file:" + output);
    return args;
}

}  // namespace

ClipFormat ClipFormatFor(const std::string &path)
{
    if (EndsWith(path, ".mp4"))
        return ClipFormat::Mp4;
    if (EndsWith(path, ".webm"))
        return ClipFormat::Webm;
    if (EndsWith(path, ".gif"))
        return ClipFormat::Gif;
    return ClipFormat::None;
}

std::string FfmpegMissingMessage()
{
    return "clips are encoded by ffmpeg, which is not installed: install the Debian package "
           "ffmpeg (sudo apt-get install ffmpeg), or write PNG frames with --output "
           "DIR/frame_%04d.png";
}

int32_t ClipSide(ClipFormat format, int32_t side)
{
    if ((format == ClipFormat::Mp4 || format == ClipFormat::Webm) && side % 2 != 0)
        return side + 1;
    return side;
}

std::vector<uint8_t> ClipFrameBytes(const Image &source, ClipFormat format)
{
    Image converted;
    if (source.depth() != 8)
        converted = ConvertDepth(source, 8);
    const Image &frame = source.depth() == 8 ? source : converted;
    const bool rgba = format == ClipFormat::Webm;
    const std::size_t channels = rgba ? 4 : 3;
    std::vector<uint8_t> bytes(std::size_t(frame.width()) * std::size_t(frame.height()) * channels);
    uint8_t *out = bytes.data();
    for (int32_t y = 0; y < frame.height(); ++y) {
        const Pixel8 *row = frame.row8(y);
        for (int32_t x = 0; x < frame.width(); ++x, out += channels) {
            const Pixel8 p = row[x];
            if (!rgba) {
                out[0] = p.red;
                out[1] = p.green;
                out[2] = p.blue;
                continue;
            }
            const uint32_t a = p.alpha;
            const auto straight = [a](uint32_t c) -> uint8_t {
                if (a == 0)
                    return 0;
                const uint32_t v = (2u * c * 255u + a) / (2u * a);
                return static_cast<uint8_t>(v > 255u ? 255u : v);
            };
            out[0] = straight(p.red);
            out[1] = straight(p.green);
            out[2] = straight(p.blue);
            out[3] = p.alpha;
        }
    }
    return bytes;
}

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

}  // namespace

struct ClipEncoder::Process {
    HANDLE process = nullptr;
    HANDLE input = nullptr;
    HANDLE log_handle = nullptr;
};


std::unique_ptr<ClipEncoder> ClipEncoder::Start(const std::string &ffmpeg, const std::string &path,
                                                const Settings &settings, std::string *error)
{
    std::unique_ptr<ClipEncoder> encoder(new ClipEncoder());
    encoder->path_ = path;
    encoder->temp_path_ = path + "." + std::to_string(ProcessId()) + ".part";
    encoder->process_ = std::make_unique<Process>();
    Process &p = *encoder->process_;

    SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    wchar_t temp_dir[MAX_PATH + 1];
    wchar_t log_name[MAX_PATH + 1];
    if (GetTempPathW(MAX_PATH, temp_dir) == 0 ||
        GetTempFileNameW(temp_dir, L"ond", 0, log_name) == 0) {
        *error = "cannot create a log file for ffmpeg";
        return nullptr;
    }
    p.log_handle = CreateFileW(log_name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                               &inherit, CREATE_ALWAYS,
                               FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    HANDLE read_end = nullptr;
    if (p.log_handle == INVALID_HANDLE_VALUE || !CreatePipe(&read_end, &p.input, &inherit, 0)) {
        *error = "cannot start ffmpeg: no pipe";
        return nullptr;
    }
    SetHandleInformation(p.input, HANDLE_FLAG_INHERIT, 0);

    std::wstring command;
    for (const std::string &arg : FfmpegArguments(ffmpeg, encoder->temp_path_, settings))
        command += (command.empty() ? L"" : L" ") + QuoteArgument(Widen(arg));
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = read_end;
    startup.hStdOutput = p.log_handle;
    startup.hStdError = p.log_handle;
    PROCESS_INFORMATION info{};
    const std::wstring program = Widen(ffmpeg);
    const BOOL started = CreateProcessW(program.c_str(), command.data(), nullptr, nullptr, TRUE,
                                        CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    CloseHandle(read_end);
    if (!started) {
        *error = "cannot start " + ffmpeg;
        return nullptr;
    }
    CloseHandle(info.hThread);
    p.process = info.hProcess;
    return encoder;
}

bool ClipEncoder::Write(const std::vector<uint8_t> &bytes, std::string *error)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - at, 1 << 24));
        if (!WriteFile(process_->input, bytes.data() + at, chunk, &written, nullptr) || written == 0) {
            *error = "ffmpeg stopped taking frames";
            return false;
        }
        at += written;
    }
    return true;
}

bool ClipEncoder::Finish(std::string *error)
{
    CloseHandle(process_->input);
    process_->input = nullptr;
    WaitForSingleObject(process_->process, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(process_->process, &code);
    CloseHandle(process_->process);
    process_->process = nullptr;
    if (code != 0) {
        *error = "ffmpeg failed to encode " + path_;
        return false;
    }
    if (!MoveFileExW(Widen(temp_path_).c_str(), Widen(path_).c_str(), MOVEFILE_REPLACE_EXISTING)) {
        *error = "cannot write " + path_ + ": the finished clip could not be moved into place";
        return false;
    }
    finished_ = true;
    return true;
}

ClipEncoder::~ClipEncoder()
{
    if (process_ != nullptr) {
        if (process_->input != nullptr)
            CloseHandle(process_->input);
        if (process_->process != nullptr) {
            TerminateProcess(process_->process, 1);
            WaitForSingleObject(process_->process, INFINITE);
            CloseHandle(process_->process);
        }
        if (process_->log_handle != nullptr && process_->log_handle != INVALID_HANDLE_VALUE)
            CloseHandle(process_->log_handle);
    }
    if (!finished_)
        DeleteFileW(Widen(temp_path_).c_str());
}

#else

struct ClipEncoder::Process {
    pid_t pid = -1;
    int input = -1;
    std::FILE *log = nullptr;
};

namespace {

// The clip being written, for removal when the user interrupts the run:
// one clip at a time, held in storage the signal handler may read.
char g_interrupted_temp[4096];
std::atomic<bool> g_temp_armed{false};
std::atomic<pid_t> g_encoder_pid{-1};

extern "C" void RemoveTempAndStop(int signal_number)
{
    if (g_temp_armed.load()) {
        // ffmpeg first, so that it cannot finish the file after it is gone.
        const pid_t pid = g_encoder_pid.load();
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        unlink(g_interrupted_temp);
    }
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
}

void ArmInterruptCleanup(const std::string &temp, pid_t pid)
{
    if (temp.size() >= sizeof g_interrupted_temp)
        return;
    std::memcpy(g_interrupted_temp, temp.c_str(), temp.size() + 1);
    g_encoder_pid.store(pid);
    g_temp_armed.store(true);
    std::signal(SIGINT, RemoveTempAndStop);
    std::signal(SIGTERM, RemoveTempAndStop);
}

void DisarmInterruptCleanup()
{
    g_temp_armed.store(false);
    g_encoder_pid.store(-1);
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}

}  // namespace


std::unique_ptr<ClipEncoder> ClipEncoder::Start(const std::string &ffmpeg, const std::string &path,
                                                const Settings &settings, std::string *error)
{
    // A closed pipe must come back as an error from write, not end us.
    signal(SIGPIPE, SIG_IGN);
    std::unique_ptr<ClipEncoder> encoder(new ClipEncoder());
    encoder->path_ = path;
    encoder->temp_path_ = path + "." + std::to_string(ProcessId()) + ".part";
    encoder->process_ = std::make_unique<Process>();
    Process &p = *encoder->process_;

    p.log = std::tmpfile();
    int fds[2];
    if (p.log == nullptr || pipe(fds) != 0) {
        *error = std::string("cannot start ffmpeg: ") + std::strerror(errno);
        return nullptr;
    }
    fcntl(fds[1], F_SETFD, FD_CLOEXEC);
    p.input = fds[1];

    const std::vector<std::string> args = FfmpegArguments(ffmpeg, encoder->temp_path_, settings);
    std::vector<char *> argv;
    for (const std::string &arg : args)
        argv.push_back(const_cast<char *>(arg.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_adddup2(&actions, fileno(p.log), 1);
    posix_spawn_file_actions_adddup2(&actions, fileno(p.log), 2);
    const int spawned = posix_spawn(&p.pid, ffmpeg.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    close(fds[0]);
    if (spawned != 0) {
        p.pid = -1;
        *error = "cannot start " + ffmpeg + ": " + std::strerror(spawned);
        return nullptr;
    }
    ArmInterruptCleanup(encoder->temp_path_, p.pid);
    return encoder;
}

bool ClipEncoder::Write(const std::vector<uint8_t> &bytes, std::string *error)
{
    std::size_t at = 0;
    while (at < bytes.size()) {
        const ssize_t n = write(process_->input, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const std::string why = LastLine(process_->log);
            *error = "ffmpeg stopped taking frames" + (why.empty() ? std::string() : ": " + why);
            return false;
        }
        at += static_cast<std::size_t>(n);
    }
    return true;
}

bool ClipEncoder::Finish(std::string *error)
{
    close(process_->input);
    process_->input = -1;
    int status = 0;
    while (waitpid(process_->pid, &status, 0) < 0 && errno == EINTR) {
    }
    process_->pid = -1;
    g_encoder_pid.store(-1);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string why = LastLine(process_->log);
        *error = "ffmpeg failed to encode " + path_ + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    if (std::rename(temp_path_.c_str(), path_.c_str()) != 0) {
        *error = "cannot write " + path_ + ": " + std::strerror(errno);
        return false;
    }
    finished_ = true;
    return true;
}

ClipEncoder::~ClipEncoder()
{
    if (process_ != nullptr) {
        if (process_->input >= 0)
            close(process_->input);
        if (process_->pid > 0) {
            kill(process_->pid, SIGTERM);
            int status = 0;
            while (waitpid(process_->pid, &status, 0) < 0 && errno == EINTR) {
            }
        }
        if (process_->log != nullptr)
            std::fclose(process_->log);
    }
    if (!finished_)
        std::remove(temp_path_.c_str());
    DisarmInterruptCleanup();
}

#endif

}  // namespace minihost
