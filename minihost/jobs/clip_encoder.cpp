#include "minihost/jobs/clip_encoder.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "minihost/platform/child_process.h"
#include "minihost/platform/process.h"

#ifdef _WIN32
#include <windows.h>

#include "minihost/platform/windows_text.h"
#else
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

namespace minihost {

namespace {

#ifndef _WIN32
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
#endif

// Replaces `to` with `from`; false with the system's reason.
bool MoveIntoPlace(const std::string &from, const std::string &to, std::string *why)
{
#ifdef _WIN32
    if (MoveFileExW(Widen(from).c_str(), Widen(to).c_str(), MOVEFILE_REPLACE_EXISTING))
        return true;
    *why = SystemErrorText(GetLastError());
    return false;
#else
    if (std::rename(from.c_str(), to.c_str()) == 0)
        return true;
    *why = std::strerror(errno);
    return false;
#endif
}

}  // namespace

std::string FfmpegMissingMessage()
{
    return "clips are encoded by ffmpeg, which is not installed: install the Debian package "
           "ffmpeg (sudo apt-get install ffmpeg), or write PNG frames with --output "
           "DIR/frame_%04d.png";
}

std::unique_ptr<ClipEncoder> ClipEncoder::Start(const std::string &ffmpeg, const std::string &path,
                                                const Settings &settings, std::string *error)
{
    std::unique_ptr<ClipEncoder> encoder(new ClipEncoder());
    encoder->path_ = path;
    encoder->temp_path_ = path + "." + std::to_string(ProcessId()) + ".part";
    encoder->process_ = ChildProcess::Start(EncoderArguments(ffmpeg, encoder->temp_path_, settings),
                                            ChildProcess::Pipe::ToStdin, error);
    if (encoder->process_ == nullptr)
        return nullptr;
#ifndef _WIN32
    ArmInterruptCleanup(encoder->temp_path_, encoder->process_->Id());
#endif
    return encoder;
}

bool ClipEncoder::Write(const std::vector<uint8_t> &bytes, std::string *error)
{
    if (process_->Write(bytes.data(), bytes.size()))
        return true;
    const std::string why = process_->LastLogLine();
    *error = "ffmpeg stopped taking frames" + (why.empty() ? std::string() : ": " + why);
    return false;
}

bool ClipEncoder::Finish(std::string *error)
{
    const int code = process_->Wait();
#ifndef _WIN32
    g_encoder_pid.store(-1);
#endif
    if (code != 0) {
        const std::string why = process_->LastLogLine();
        *error = "ffmpeg failed to encode " + path_ + (why.empty() ? std::string() : ": " + why);
        return false;
    }
    std::string why;
    if (!MoveIntoPlace(temp_path_, path_, &why)) {
        *error = "cannot write " + path_ + ": the finished clip could not be moved into place (" +
                 why + ")";
        return false;
    }
    finished_ = true;
    return true;
}

ClipEncoder::~ClipEncoder()
{
    // ffmpeg is stopped before its file is removed.
    process_.reset();
    if (!finished_) {
#ifdef _WIN32
        DeleteFileW(Widen(temp_path_).c_str());
#else
        std::remove(temp_path_.c_str());
#endif
    }
#ifndef _WIN32
    DisarmInterruptCleanup();
#endif
}

}  // namespace minihost
