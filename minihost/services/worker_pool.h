// The iteration's worker threads, kept from one iteration to the next.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace minihost {

// Starting and joining fourteen threads costs about half a millisecond, a
// good part of a 4K frame on all cores. One iteration at a time uses the
// pool; another one running at the same time (or from inside a pixel
// function) starts threads of its own. The pool lives until the process
// ends; its idle threads only wait.
class WorkerPool {
public:
    static WorkerPool &Instance();

    // Runs `work` on up to `helpers` pool threads and on the caller, and
    // returns when all are done. False, having run nothing, when the pool
    // is in use.
    bool Run(unsigned helpers, void (*work)(void *), void *arg);

private:
    void Loop(unsigned index);

    std::atomic<bool> busy_{false};
    std::mutex mutex_;
    std::condition_variable wake_, done_;
    unsigned threads_ = 0;   // started so far
    unsigned wanted_ = 0;    // helpers of the current generation
    unsigned started_ = 0;   // of those, the ones that picked the job up
    unsigned finished_ = 0;
    uint64_t generation_ = 0;
    void (*work_)(void *) = nullptr;
    void *arg_ = nullptr;
};

}  // namespace minihost
