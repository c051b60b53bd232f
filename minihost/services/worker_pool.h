// The iteration's worker threads, kept from one iteration to the next while
// some host lives.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

namespace minihost {

// Starting and joining fourteen threads costs about half a millisecond, a
// good part of a 4K frame on all cores, so the threads wait for the next
// iteration. One iteration at a time uses the pool; another one running at
// the same time (or from inside a pixel function) starts threads of its own.
//
// The threads run this library's code, and hosts unload plug-in libraries
// that carry it (a frei0r or OpenFX module): so they live only while a Use
// is held (every Host holds one). The first iteration after the first Use
// starts them; the end of the last Use joins them, and so does unloading
// the library (its static destructors) where no Use ended. On Windows a
// library's static destructors run under the loader lock, where no thread
// can be joined: there the threads hold a reference to the module instead,
// which keeps it mapped until they are joined.
class WorkerPool {
public:
    // The name of the pool's threads where the system keeps one (Linux).
    static constexpr const char *kThreadName = "ondula-pool";

    static WorkerPool &Instance();

    // Keeps the pool open; the last one to go joins its threads.
    class Use {
    public:
        Use();
        ~Use();
        Use(const Use &) = delete;
        Use &operator=(const Use &) = delete;
    };

    // Runs `work` on up to `helpers` pool threads and on the caller, and
    // returns when all are done. False, having run nothing, when the pool
    // is in use or no Use is held.
    bool Run(unsigned helpers, void (*work)(void *), void *arg);

    // The pool's threads alive now.
    unsigned Threads();

    // Waits for an iteration under way, then joins every thread. False when
    // `wait` is false and one is under way: nothing is done then.
    bool Stop(bool wait);

private:
    WorkerPool() = default;
    void Loop(unsigned index);

    std::mutex lifetime_;  // one Use begins or ends at a time: the last one joins
    std::mutex mutex_;
    std::condition_variable wake_, done_, idle_;
    std::vector<std::thread> threads_;
    unsigned users_ = 0;
    bool running_ = false;   // a Run is under way
    bool stopping_ = false;  // the threads are told to end
    unsigned wanted_ = 0;    // helpers of the current generation
    unsigned started_ = 0;   // of those, the ones that picked the job up
    unsigned finished_ = 0;
    uint64_t generation_ = 0;
    void (*work_)(void *) = nullptr;
    void *arg_ = nullptr;
#if defined(_WIN32)
    void *module_ = nullptr;  // the reference the threads hold, while there are any
#endif
};

}  // namespace minihost
