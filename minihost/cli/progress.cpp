#include "minihost/cli/progress.h"

#include <cmath>
#include <cstdio>

namespace minihost::cli {

namespace {

// m:ss or h:mm:ss; time left rounds up, time spent down.
std::string Clock(double seconds, bool round_up)
{
    // Rounding to whole seconds comes before the split, so 59.2 s left reads 1:00, not 0:60.
    const auto total = static_cast<int64_t>(round_up ? std::ceil(seconds) : std::floor(seconds));
    char text[48];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(total / 3600),
                      static_cast<long long>(total / 60 % 60), static_cast<long long>(total % 60));
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(total / 60),
                      static_cast<long long>(total % 60));
    return text;
}

}  // namespace

Progress::Progress(std::string label, int64_t total, bool enabled, std::chrono::milliseconds delay)
    : label_(std::move(label)), total_(total), delay_(delay),
      start_(std::chrono::steady_clock::now())
{
    if (enabled)
        thread_ = std::thread([this] { Run(); });
}

Progress::~Progress()
{
    Finish();
}

// Setting stop_ under the lock keeps the wake-up from falling between Run's test and its wait. A
// second call, such as the destructor's, finds no thread to join.
void Progress::Finish()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable())
        thread_.join();
}

std::string Progress::Line(const std::string &label, int64_t done, int64_t total,
                           double elapsed_seconds)
{
    char text[160];
    std::string line = label + " frame " + std::to_string(done) + "/" + std::to_string(total);
    if (done > 0 && elapsed_seconds > 0) {
        // 12 of 48 frames in 4 s is 3.00 fps, and the 36 remaining show as 0:12 left.
        const double rate = static_cast<double>(done) / elapsed_seconds;
        std::snprintf(text, sizeof text, "  %.*f fps", rate < 10 ? 2 : 1, rate);
        line += text;
        if (done < total)
            line += "  " + Clock(static_cast<double>(total - done) / rate, true) + " left";
    } else {
        line += "  " + Clock(elapsed_seconds, false) + " elapsed";
    }
    return line;
}

void Progress::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (wake_.wait_for(lock, delay_, [this] { return stop_; }))
        return;
    while (true) {
        const double elapsed =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
        const std::string line =
            Line(label_, done_.load(std::memory_order_relaxed), total_, elapsed);
        // Padding blanks what a longer previous line left; no terminal
        // control codes, which not every console knows.
        const std::size_t pad = width_ > line.size() ? width_ - line.size() : 0;
        std::fprintf(stderr, "\r%s%s", line.c_str(), std::string(pad, ' ').c_str());
        std::fflush(stderr);
        width_ = line.size();
        drawn_ = true;
        if (wake_.wait_for(lock, std::chrono::milliseconds(250), [this] { return stop_; }))
            break;
    }
    if (drawn_) {
        std::fprintf(stderr, "\r%s\r", std::string(width_, ' ').c_str());
        std::fflush(stderr);
    }
}

JobProgress ProgressLine(std::string label, bool shown, std::unique_ptr<Progress> *line,
                         std::chrono::milliseconds delay)
{
    JobProgress progress;
    progress.start_sizing = [label, shown, line](int64_t total) {
        // Sizing every frame first is work before the first frame: shown
        // from the start, as frames are.
        *line = std::make_unique<Progress>(label + " sizing", total, shown && StderrIsTerminal(),
                                           std::chrono::milliseconds(500));
    };
    progress.start = [label, shown, line, delay](int64_t total) {
        line->reset();
        *line = std::make_unique<Progress>(label, total, shown && StderrIsTerminal(), delay);
    };
    progress.update = [line](int64_t done) {
        if (*line != nullptr)
            (*line)->Set(done);
    };
    progress.finish = [line] {
        if (*line != nullptr)
            (*line)->Finish();
    };
    return progress;
}

}  // namespace minihost::cli
