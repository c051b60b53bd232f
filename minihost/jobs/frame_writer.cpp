/*
 * Passes submitted frames through a pool of threads: Submit queues a job once there is room, Work
 * prepares it alongside others and, if there is a deliver_, waits for its turn to deliver, and
 * Finish closes the queue and joins the threads. One mutex guards the queue, the counters and the
 * failure, and one condition variable serves every wait. The callbacks run without the lock.
 */
#include "minihost/jobs/frame_writer.h"

#include <algorithm>
#include <new>

namespace minihost {

FrameWriter::FrameWriter(unsigned threads, std::size_t capacity, Prepare prepare, Deliver deliver)
    : prepare_(std::move(prepare)), deliver_(std::move(deliver)),
      capacity_(std::max<std::size_t>(capacity, 1))
{
    threads = std::max(threads, 1u);
    for (unsigned i = 0; i < threads; ++i)
        threads_.emplace_back([this] { Work(); });
}

FrameWriter::~FrameWriter()
{
    Failure ignored;
    Finish(&ignored);
}

bool FrameWriter::Submit(Frame frame, uint64_t cost)
{
    if (cost == 0)
        cost = frame.image.bytes().size();
    std::unique_lock<std::mutex> lock(mutex_);
    // With a byte capacity of 100 and 60 in flight, a cost of 50 waits until 50 or fewer remain;
    // with nothing in flight, a cost of 150 passes alone.
    changed_.wait(lock, [&] {
        return failed_ || (in_flight_ < capacity_ && (byte_capacity_ == 0 || in_flight_ == 0 ||
                                                      bytes_in_flight_ + cost <= byte_capacity_));
    });
    if (failed_ || closing_)
        return false;
    queue_.push_back(Job{next_sequence_++, std::move(frame), cost});
    ++in_flight_;
    bytes_in_flight_ += cost;
    changed_.notify_all();
    return true;
}

void FrameWriter::Fail(const Failure &failure)
{
    if (!failed_) {
        failed_ = true;
        failure_ = failure;
    }
}

void FrameWriter::Work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
        changed_.wait(lock, [this] { return closing_ || !queue_.empty(); });
        // An empty queue here means closing_ is set, so frames already queued are still worked
        // through before a thread ends.
        if (queue_.empty())
            return;
        Job job = std::move(queue_.front());
        queue_.pop_front();
        const bool skip = failed_;
        lock.unlock();

        std::vector<uint8_t> bytes;
        Failure failure;
        const auto out_of_memory = [&] {
            return SetFailure(&failure, FailureKind::Output,
                              "not enough memory to write frame " +
                                  std::to_string(job.frame.number));
        };
        bool ok = true;
        if (!skip) {
            try {
                ok = prepare_(job.frame, &bytes, &failure);
            } catch (const std::bad_alloc &) {
                ok = out_of_memory();
            }
        }
        // recycle_ is read without the lock, so SetRecycle belongs before the first Submit. The
        // image leaves before delivery, which gets only the bytes.
        if (recycle_)
            recycle_(std::move(job.frame.image));
        job.frame.image = Image();

        lock.lock();
        if (!ok)
            Fail(failure);
        if (deliver_) {
            // Frames leave the queue in order, so the one whose turn it is
            // is always held by a worker that is not waiting here.
            changed_.wait(lock, [&] { return next_delivery_ == job.sequence; });
            // Only the frame whose turn it is gets here, so delivery runs
            // outside the lock without overtaking.
            const bool go = !failed_;
            lock.unlock();
            if (go) {
                try {
                    ok = deliver_(job.frame.number, bytes, &failure);
                } catch (const std::bad_alloc &) {
                    ok = out_of_memory();
                }
            }
            lock.lock();
            if (go && !ok)
                Fail(failure);
            // The turn moves on even for a skipped or failed frame; otherwise workers holding
            // later frames would wait forever.
            ++next_delivery_;
        }
        if (ok && !skip && !failed_)
            ++done_;
        --in_flight_;
        bytes_in_flight_ -= job.cost;
        // Submit, idle workers and workers awaiting their turn all wait on changed_, so waking
        // just one could wake the wrong one.
        changed_.notify_all();
    }
}

bool FrameWriter::Finish(Failure *failure)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock so that a worker between testing closing_ and going to sleep cannot
        // miss the wake-up.
        closing_ = true;
    }
    changed_.notify_all();
    for (std::thread &thread : threads_)
        if (thread.joinable())
            thread.join();
    threads_.clear();
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_)
        *failure = failure_;
    return !failed_;
}

int64_t FrameWriter::Done() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return done_;
}

}  // namespace minihost
