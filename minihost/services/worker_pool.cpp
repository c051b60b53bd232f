#include "minihost/services/worker_pool.h"

#include <algorithm>

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <pthread.h>
#endif

namespace minihost {

namespace {

#if defined(_WIN32)
// A reference to the module this code is in (the program, or the DLL that
// carries minihost): it stays mapped until the reference is given back.
void *TakeModule()
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                            reinterpret_cast<LPCWSTR>(&TakeModule), &module))
        return nullptr;
    return module;
}
#else
// Unloading the library, or the end of the process, joins the threads of
// hosts that were never destroyed. A pool still iterating then (another
// thread rendering as the process exits) is left as it is.
struct PoolReaper {
    WorkerPool *pool;
    ~PoolReaper()
    {
        if (pool->Stop(false))
            delete pool;
    }
};
#endif

}  // namespace

WorkerPool &WorkerPool::Instance()
{
    static WorkerPool *pool = new WorkerPool;
#if !defined(_WIN32)
    static PoolReaper reaper{pool};
#endif
    return *pool;
}

WorkerPool::Use::Use()
{
    WorkerPool &pool = Instance();
    std::lock_guard<std::mutex> lifetime(pool.lifetime_);
    std::lock_guard<std::mutex> lock(pool.mutex_);
    ++pool.users_;
}

WorkerPool::Use::~Use()
{
    WorkerPool &pool = Instance();
    // Held through the join: no Use begins, and no Run starts threads,
    // until the old threads are gone.
    std::lock_guard<std::mutex> lifetime(pool.lifetime_);
    {
        std::lock_guard<std::mutex> lock(pool.mutex_);
        if (--pool.users_ > 0)
            return;
    }
    pool.Stop(true);
}

bool WorkerPool::Run(unsigned helpers, void (*work)(void *), void *arg)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (running_ || users_ == 0 || stopping_)
            return false;
        running_ = true;
        while (threads_.size() < helpers) {
#if defined(_WIN32)
            if (module_ == nullptr && (module_ = TakeModule()) == nullptr)
                break;
#endif
            try {
                threads_.emplace_back(&WorkerPool::Loop, this,
                                      static_cast<unsigned>(threads_.size()));
#if defined(__linux__)
                // The name `top -H` shows, and by which a host's tests tell
                // that no thread of ours outlived its module; given here, so
                // that it is there before the thread first runs.
                pthread_setname_np(threads_.back().native_handle(), kThreadName);
#endif
            } catch (...) {
                break;  // fewer threads (none to start, or no memory for one), same result
            }
        }
#if defined(_WIN32)
        if (threads_.empty() && module_ != nullptr) {
            FreeLibrary(static_cast<HMODULE>(module_));
            module_ = nullptr;
        }
#endif
        wanted_ = std::min(helpers, static_cast<unsigned>(threads_.size()));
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
        running_ = false;
    }
    idle_.notify_all();
    return true;
}

unsigned WorkerPool::Threads()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<unsigned>(threads_.size());
}

bool WorkerPool::Stop(bool wait)
{
    std::vector<std::thread> threads;
    {
        std::unique_lock<std::mutex> lock(mutex_);
        if (running_ && !wait)
            return false;
        idle_.wait(lock, [this] { return !running_; });
        stopping_ = true;
        threads.swap(threads_);
    }
    wake_.notify_all();
    for (std::thread &thread : threads)
        thread.join();
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = false;
#if defined(_WIN32)
    if (module_ != nullptr) {
        // Not the last reference: whoever called into this module holds one.
        FreeLibrary(static_cast<HMODULE>(module_));
        module_ = nullptr;
    }
#endif
    return true;
}

void WorkerPool::Loop(unsigned index)
{
    uint64_t seen = 0;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [&] { return stopping_ || generation_ != seen; });
        if (stopping_)
            return;
        seen = generation_;
        if (index >= wanted_ || work_ == nullptr)
            continue;
        ++started_;
        void (*work)(void *) = work_;
        void *arg = arg_;
        lock.unlock();
        work(arg);
        lock.lock();
        if (++finished_ == started_)
            done_.notify_one();
    }
}

}  // namespace minihost
