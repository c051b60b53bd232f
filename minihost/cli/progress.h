// A progress line on stderr for long work: frames done, rate and time left,
// redrawn in place a few times a second. Shown only when stderr is a
// terminal and the user did not ask for --quiet.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "minihost/jobs/render_settings.h"
#include "minihost/platform/terminal.h"

namespace minihost::cli {

class Progress {
public:
    // `label` leads the line ("rendering"); `total` frames are expected.
    // Nothing is drawn before `delay` has passed, so that quick work stays
    // silent; nothing at all when `enabled` is false.
    Progress(std::string label, int64_t total, bool enabled,
             std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    // Finish()es.
    ~Progress();
    Progress(const Progress &) = delete;
    Progress &operator=(const Progress &) = delete;

    // Frames finished so far; callable from any thread.
    void Set(int64_t done) { done_.store(done, std::memory_order_relaxed); }
    // Stops drawing and clears the line.
    void Finish();

    // "frame 12/48  5.2 fps  0:07 left"; exposed for tests.
    static std::string Line(const std::string &label, int64_t done, int64_t total,
                            double elapsed_seconds);

private:
    void Run();

    std::string label_;
    int64_t total_;
    std::chrono::milliseconds delay_;
    std::chrono::steady_clock::time_point start_;
    std::atomic<int64_t> done_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    bool drawn_ = false;
    std::size_t width_ = 0;  // of the last line drawn, to blank it
    std::thread thread_;
};

// A job's progress shown as a Progress line labelled `label` in *line (made
// when the job starts, on a terminal unless `shown` is false; drawn after
// `delay`). The caller
// resets *line before it prints what the job did.
JobProgress ProgressLine(std::string label, bool shown, std::unique_ptr<Progress> *line,
                         std::chrono::milliseconds delay = std::chrono::milliseconds(0));

}  // namespace minihost::cli
