#include "minihost/services/worker_pool.h"

#include <algorithm>
#include <thread>

namespace minihost {

WorkerPool &WorkerPool::Instance() {
    static WorkerPool *pool = new WorkerPool;  // never destroyed: threads may still wait
    return *pool;
}

bool WorkerPool::Run(unsigned helpers, void (*work)(void *), void *arg) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire))
        return false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        while (threads_ < helpers) {
            try {
                std::thread(&WorkerPool::Loop, this, threads_).detach();
            } catch (...) {
                break;  // fewer threads (none to start, or no memory for one), same result
            }
            ++threads_;
        }
        wanted_ = std::min(helpers, threads_);
        started_ = 0;
        finished_ = 0;
        work_ = work;
        arg_ = arg;
        ++generation_;
    }
    wake_.notify_all();
    work(arg);
    {
        // The work is all handed out once the caller's share returns. A
        // helper that has not picked the job up by now (still waking, or
        // not scheduled on a busy machine) has nothing left to do: it is
        // told so, and only the helpers that started are waited for.
        std::unique_lock<std::mutex> lock(mutex_);
        work_ = nullptr;
        done_.wait(lock, [this] { return finished_ == started_; });
    }
    busy_.store(false, std::memory_order_release);
    return true;
}

void WorkerPool::Loop(unsigned index) {
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return generation_ != seen; });
        seen = generation_;
        if (index >= wanted_ || work_ == nullptr) continue;
        ++started_;
        void (*work)(void *) = work_;
        void *arg = arg_;
        lock.unlock();
        work(arg);
        lock.lock();
        if (++finished_ == started_) done_.notify_one();
    }
}

}  // namespace minihost
