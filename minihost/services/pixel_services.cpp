#include "minihost/services/pixel_services.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "minihost/services/host.h"
#include "minihost/services/worker_pool.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "minihost/services/bilinear.h"
#include "minihost/services/sample_batch.h"

namespace minihost {
namespace {

template <typename P>
constexpr bool IsDeep = std::is_same_v<P, Pixel16>;

template <typename P>
bool HasDepthOf(const ImageBuffer &image)
{
    return ((image.flags & ImageFlagDeep) != 0) == IsDeep<P>;
}

std::size_t PixelSize(const ImageBuffer &image)
{
    return (image.flags & ImageFlagDeep) ? sizeof(Pixel16) : sizeof(Pixel8);
}

// Sizes that cannot describe real storage are refused before any address is
// formed from them.
[[gnu::always_inline]] inline bool Usable(const ImageBuffer &image)
{
    if (image.width < 0 || image.height < 0)
        return false;
    if (image.width == 0 || image.height == 0)
        return true;
    if (image.data == nullptr)
        return false;
    const int64_t min_row = int64_t{image.width} * static_cast<int64_t>(PixelSize(image));
    return image.row_bytes >= min_row;
}

const uint8_t *PixelAddress(const ImageBuffer &image, int32_t x, int32_t y)
{
    return static_cast<const uint8_t *>(image.data) +
           static_cast<std::ptrdiff_t>(y) * image.row_bytes +
           static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(PixelSize(image));
}

uint8_t *PixelAddress(ImageBuffer &image, int32_t x, int32_t y)
{
    return static_cast<uint8_t *>(image.data) + static_cast<std::ptrdiff_t>(y) * image.row_bytes +
           static_cast<std::ptrdiff_t>(x) * static_cast<std::ptrdiff_t>(PixelSize(image));
}

// Pixels are read and written through memcpy: the host may be handed rows
// that are not aligned for 16-bit access.
template <typename P>
P Load(const uint8_t *at)
{
    P p;
    std::memcpy(&p, at, sizeof p);
    return p;
}

template <typename P>
void Store(void *at, const P &p)
{
    std::memcpy(at, &p, sizeof p);
}

// One channel from one depth to another: 8 -> 16 is exact (times 257),
// 16 -> 8 rounds to nearest (there are no ties).
template <typename Out, typename In>
constexpr Out Channel(In v)
{
    if constexpr (sizeof(Out) == sizeof(In)) {
        return v;
    } else if constexpr (sizeof(Out) > sizeof(In)) {
        return static_cast<Out>(v * 257u);
    } else {
        return static_cast<Out>((v + 128u) / 257u);
    }
}

template <typename Out, typename In>
Out Convert(const In &p)
{
    using C = decltype(Out{}.alpha);
    return Out{Channel<C>(p.alpha), Channel<C>(p.red), Channel<C>(p.green), Channel<C>(p.blue)};
}

// A weighted sum whose weights add up to 2^32, at the source's scale, turned
// into one channel of the output's scale with a single round-half-up.
template <typename Out, typename In>
constexpr auto Resolve(uint64_t acc)
{
    using C = decltype(Out{}.alpha);
    constexpr uint64_t half = uint64_t{1} << 31;
    if constexpr (sizeof(Out) == sizeof(In)) {
        return static_cast<C>((acc + half) >> 32);
    } else if constexpr (IsDeep<Out>) {
        return static_cast<C>((acc * 257u + half) >> 32);
    } else {
        constexpr uint64_t unit = uint64_t{257} << 32;
        return static_cast<C>((acc + unit / 2) / unit);
    }
}

template <typename Out, typename In>
[[gnu::noinline]] void SampleFrom(const ImageBuffer &src, Fixed x, Fixed y, void *pixel)
{
    // An arithmetic shift of the Fixed value is floor(x / 65536): the pixel
    // at or to the left of the position, also for negative positions.
    const int32_t ix = x >> 16;
    const int32_t iy = y >> 16;
    const uint32_t fx = static_cast<uint32_t>(x) & 0xFFFFu;
    const uint32_t fy = static_cast<uint32_t>(y) & 0xFFFFu;
    const auto inside = [&](int32_t px, int32_t py) {
        return px >= 0 && py >= 0 && px < src.width && py < src.height;
    };

    if (fx == 0 && fy == 0) {
        const Out p = inside(ix, iy) ? Convert<Out>(Load<In>(PixelAddress(src, ix, iy))) : Out{};
        Store(pixel, p);
        return;
    }

    const uint64_t wx1 = fx, wx0 = 65536u - fx;
    const uint64_t wy1 = fy, wy0 = 65536u - fy;
    if (ix >= 0 && iy >= 0 && ix < src.width - 1 && iy < src.height - 1) {
        // All four neighbours inside: the common case, without edge tests.
        const uint8_t *top = PixelAddress(src, ix, iy);
        const uint8_t *bottom = top + src.row_bytes;
        const In p00 = Load<In>(top), p10 = Load<In>(top + sizeof(In));
        const In p01 = Load<In>(bottom), p11 = Load<In>(bottom + sizeof(In));
        const uint64_t w00 = wx0 * wy0, w10 = wx1 * wy0, w01 = wx0 * wy1, w11 = wx1 * wy1;
        const auto mix = [&](auto channel) {
            return Resolve<Out, In>(w00 * channel(p00) + w10 * channel(p10) + w01 * channel(p01) +
                                    w11 * channel(p11));
        };
        Store(pixel,
              Out{mix([](const In &q) { return q.alpha; }), mix([](const In &q) { return q.red; }),
                  mix([](const In &q) { return q.green; }),
                  mix([](const In &q) { return q.blue; })});
        return;
    }

    uint64_t a = 0, r = 0, g = 0, b = 0;
    const auto add = [&](int32_t px, int32_t py, uint64_t w) {
        if (w == 0 || !inside(px, py))
            return;  // transparent: adds nothing
        const In p = Load<In>(PixelAddress(src, px, py));
        a += w * p.alpha;
        r += w * p.red;
        g += w * p.green;
        b += w * p.blue;
    };
    add(ix, iy, wx0 * wy0);
    add(ix + 1, iy, wx1 * wy0);
    add(ix, iy + 1, wx0 * wy1);
    add(ix + 1, iy + 1, wx1 * wy1);
    Store(pixel,
          Out{Resolve<Out, In>(a), Resolve<Out, In>(r), Resolve<Out, In>(g), Resolve<Out, In>(b)});
}

[[gnu::noinline]] bool FaultedSlow(Service service, int32_t *code)
{
    Host *host = Host::Current();
    return host != nullptr && host->ShouldFail(service, code);
}

[[gnu::always_inline]] inline bool Faulted(Service service, int32_t *code)
{
    return Host::AnyFaultArmed() && FaultedSlow(service, code);
}

// Point samples held back during an iteration. A pixel function's last act
// is one point sample into its own output pixel, so the iteration's thread
// can record where that sample reads (after the same argument checks, so
// the same code is returned at the same call) and blend many of them at
// once. The batch is blended when full, at the end of each row segment,
// before a failure is recorded and before the iteration returns. A sample
// into anything but the current output pixel, of the other depth, while a
// fault is armed, or from a source that shares the destination's storage is
// taken at once, after the batch when the order could matter.
//
// What the samplers read of the source is its record's first 24 bytes
// (flags, width, height, row stride, data): the batch keeps them as a key,
// with what they allow worked out once: the bounds inside which all four
// neighbours of a position lie, for the depth the batch blends (zero where
// nothing may be held: a source of the other depth, unusable, or sharing
// the destination's storage). A call whose source record still matches the
// key needs two comparisons of its position; any change to the record,
// behind the same pointer or another, is seen at the call it happens at,
// and the samples held before it are blended from the source they were
// taken from.
class SampleBatch {
public:
    static constexpr int kSize = 128;

    // The idle batch, present while a thread works outside an iteration:
    // it expects no pixel and holds nothing, so its samplers need no test
    // for a batch.
    constexpr SampleBatch() = default;
    SampleBatch(const ImageBuffer &dst, bool deep, BlendLevel level)
        : dst_(&dst), deep_(deep), level_(level)
    {
    }
    SampleBatch(const SampleBatch &) = delete;
    SampleBatch &operator=(const SampleBatch &) = delete;

    uint8_t *expected = nullptr;  // the output pixel of the call under way

    // The quick path: true when the sample is held (the batch may then be
    // full, *full says so). False, having changed nothing: take the full
    // path.
    template <typename Out>
    [[gnu::always_inline]] bool Hold(Fixed x, Fixed y, const SamplingParams *params, void *pixel,
                                     bool *full)
    {
        if (pixel != expected || params == nullptr)
            return false;
        const ImageBuffer *src = params->src;
        if (src == nullptr || !Keyed(*src))
            return false;
        const uint32_t ix = static_cast<uint32_t>(x >> 16);
        const uint32_t iy = static_cast<uint32_t>(y >> 16);
        if (ix >= limit_x_[IsDeep<Out>] || iy >= limit_y_[IsDeep<Out>])
            return false;
        // The blend comes a while later and waits on these rows otherwise.
        const uint8_t *at =
            data_ + static_cast<std::ptrdiff_t>(iy) * row_bytes_ +
            static_cast<std::ptrdiff_t>(ix) * static_cast<std::ptrdiff_t>(sizeof(Out));
        __builtin_prefetch(at);
        __builtin_prefetch(at + row_bytes_);
        *next_++ = {x, y, pixel};
        *full = next_ == samples_ + kSize;
        return true;
    }

    // The same decision for a call the quick path passed on: a source
    // record that changed is taken as the new key, after the samples held
    // from the old one are blended. pixel is not null.
    template <typename Out>
    bool Take(Fixed x, Fixed y, void *pixel, const ImageBuffer &src)
    {
        if (pixel != expected)
            return false;
        if (!Keyed(src)) {
            Flush();
            Rekey(src);
        }
        const uint32_t ix = static_cast<uint32_t>(x >> 16);
        const uint32_t iy = static_cast<uint32_t>(y >> 16);
        if (ix >= limit_x_[IsDeep<Out>] || iy >= limit_y_[IsDeep<Out>])
            return false;
        *next_++ = {x, y, pixel};
        if (next_ == samples_ + kSize)
            Flush();
        return true;
    }

    // Before a sample taken at once: the held ones first where they could
    // be overwritten by it, or be read by it.
    void Settle(void *pixel, const ImageBuffer &src)
    {
        if (next_ != samples_ && (pixel != expected || next_[-1].pixel == pixel || !Apart(src)))
            Flush();
    }

    void Flush()
    {
        if (next_ == samples_)
            return;
        BlendBatch(samples_, static_cast<int>(next_ - samples_), HeldSource{data_, row_bytes_},
                   deep_, level_);
        next_ = samples_;
    }

private:
    [[gnu::always_inline]] bool Keyed(const ImageBuffer &src) const
    {
#if defined(__SSE2__)
        // flags, width, height, row_bytes in one register
        const __m128i head = _mm_loadu_si128(reinterpret_cast<const __m128i *>(&src));
        const __m128i key = _mm_loadu_si128(reinterpret_cast<const __m128i *>(key_));
        return _mm_movemask_epi8(_mm_cmpeq_epi8(head, key)) == 0xFFFF && src.data == key_data_;
#else
        uint64_t head[2];
        std::memcpy(head, &src, sizeof head);  // flags, width, height, row_bytes
        return ((head[0] ^ key_[0]) | (head[1] ^ key_[1])) == 0 && src.data == key_data_;
#endif
    }

    bool Apart(const ImageBuffer &src) const;
    void Rekey(const ImageBuffer &src);

    // The key and what it allows, read on every call.
    uint64_t key_[2] = {0, 0};
    const void *key_data_ = nullptr;
    uint32_t limit_x_[2] = {0, 0};  // [0] 8-bit samplers, [1] 16-bit
    uint32_t limit_y_[2] = {0, 0};
    const uint8_t *data_ = nullptr;
    std::ptrdiff_t row_bytes_ = 0;
    HeldSample *next_ = samples_;  // where the next held sample goes
    bool apart_ = false;

    const ImageBuffer *dst_ = nullptr;
    bool deep_ = false;
    BlendLevel level_ = BlendLevel::Baseline;
    HeldSample samples_[kSize] = {};
};

constinit SampleBatch idle_batch;

// The batch of the iteration this thread works for, or the idle one.
#if defined(_WIN32)
// mingw's thread_local goes through an emulation layer on every access, and
// the samplers ask for every pixel: the system's own slot is one read.
class ThreadBatch {
public:
    ThreadBatch &operator=(SampleBatch *batch)
    {
        if (index_ != TLS_OUT_OF_INDEXES)
            TlsSetValue(index_, batch);
        return *this;
    }
    operator SampleBatch *() const
    {
        void *batch = index_ == TLS_OUT_OF_INDEXES ? nullptr : TlsGetValue(index_);
        return batch != nullptr ? static_cast<SampleBatch *>(batch) : &idle_batch;
    }

private:
    DWORD index_ = TlsAlloc();  // out of slots: nothing is ever held back
};
ThreadBatch t_batch;
#else
constinit thread_local SampleBatch *t_batch = &idle_batch;
#endif

// A thread's batch while it works on an iteration. An iteration started
// from inside a pixel function gets a batch of its own; the outer one is
// blended first, as the inner one may read what it holds.
class BatchScope {
public:
    explicit BatchScope(SampleBatch *batch) : outer_(t_batch)
    {
        outer_->Flush();
        t_batch = batch;
    }
    ~BatchScope()
    {
        static_cast<SampleBatch *>(t_batch)->Flush();
        t_batch = outer_;
    }
    BatchScope(const BatchScope &) = delete;
    BatchScope &operator=(const BatchScope &) = delete;

private:
    SampleBatch *outer_;
};

template <typename Out>
[[gnu::noinline]] int32_t SampleSlow(Fixed x, Fixed y, const ImageBuffer &src, void *pixel)
{
    if (!Usable(src))
        return ErrHostBadArgument;
    if (src.flags & ImageFlagDeep)
        SampleFrom<Out, Pixel16>(src, x, y, pixel);
    else
        SampleFrom<Out, Pixel8>(src, x, y, pixel);
    return ErrNone;
}

// Every point sample the quick path passes on. Defer: the sample may be
// held back in this thread's batch.
template <typename Out, bool Defer>
int32_t Sample(Fixed x, Fixed y, const SamplingParams *params, void *pixel)
{
    if (params == nullptr || params->src == nullptr || pixel == nullptr)
        return ErrHostBadArgument;
    const ImageBuffer &src = *params->src;
    SampleBatch &batch = *t_batch;
#if MINIHOST_VECTOR_BLEND
    if constexpr (Defer) {
        if (batch.Take<Out>(x, y, pixel, src))
            return ErrNone;
    }
    batch.Settle(pixel, src);
    const int32_t ix = x >> 16;
    const int32_t iy = y >> 16;
    // Inside means width and height of at least 2; with data and rows long
    // enough for the depth, the image is usable. ix and iy are at most
    // 32767, so ix + 1 cannot overflow (width - 1 could, before the image is
    // known to be usable).
    if (HasDepthOf<Out>(src) && ix >= 0 && iy >= 0 && ix + 1 < src.width && iy + 1 < src.height &&
        src.data != nullptr &&
        src.row_bytes >= int64_t{src.width} * static_cast<int64_t>(sizeof(Out))) {
        const uint32_t fx = static_cast<uint32_t>(x) & 0xFFFFu;
        const uint32_t fy = static_cast<uint32_t>(y) & 0xFFFFu;
        const uint8_t *at =
            static_cast<const uint8_t *>(src.data) +
            static_cast<std::ptrdiff_t>(iy) * src.row_bytes +
            static_cast<std::ptrdiff_t>(ix) * static_cast<std::ptrdiff_t>(sizeof(Out));
        if ((fx | fy) == 0)
            std::memcpy(pixel, at, sizeof(Out));  // a pixel centre: copied through
        else
            bilinear::BlendInside<Out>(at, src.row_bytes, fx, fy, pixel);
        return ErrNone;
    }
#else
    batch.Settle(pixel, src);
#endif
    return SampleSlow<Out>(x, y, src, pixel);
}

#if MINIHOST_VECTOR_BLEND
[[gnu::noinline]] int32_t FlushFull(SampleBatch *batch)
{
    batch->Flush();
    return ErrNone;
}
#endif

Host *HostOf(void *effect_handle)
{
    Host *host = effect_handle ? Host::FromEffectHandle(effect_handle) : nullptr;
    return host ? host : Host::Current();
}

// Rows are handed out in chunks from one counter, in increasing order. When
// a pixel fails, rows past the earliest failing row are abandoned, while rows
// before it are finished: so the code returned is the one of the first
// failing pixel in row order, whatever the number of threads.
struct alignas(64) RowCounter {
    std::atomic<int64_t> next{0};
};

struct alignas(64) FailureSlot {
    std::atomic<int64_t> row{std::numeric_limits<int64_t>::max()};
    std::mutex mutex;
    int32_t code = ErrNone;

    void Record(int64_t at, int32_t failed)
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (at < row.load(std::memory_order_relaxed)) {
            code = failed;
            row.store(at, std::memory_order_relaxed);
        }
    }
};

template <typename P>
struct IterationJob {
    PixelRect area;
    const ImageBuffer *src;
    ImageBuffer *dst;
    void *refcon;
    PixelFunction fn;
    Host *host;        // the caller's: current on every worker while it works
    BlendLevel level;  // Off: every sample taken at once
    int64_t rows;
    int64_t workers;
    RowCounter counter;
    FailureSlot failure;

    void *InputPixel(int32_t x, int32_t y) const
    {
        if (src == nullptr || x < 0 || y < 0 || x >= src->width || y >= src->height)
            return nullptr;
        // The pixel function's input is not const in the interface.
        return const_cast<uint8_t *>(PixelAddress(*src, x, y));
    }

    // Rows are visited a band at a time, in strips of columns: a pixel
    // function that samples around its pixel (a displacement) then finds the
    // input rows of the band's strip still in the core's cache, where a whole
    // 4K row per pass would push them out.
    static constexpr int64_t kBandRows = 16;
    static constexpr int64_t kMinChunk = 2;
    static constexpr int64_t kMaxChunk = 8 * kBandRows;
    static constexpr int32_t kStripBytes = 4096;

    void Work()
    {
        const Host::Scope scope(host);
        SampleBatch batch(*dst, IsDeep<P>, level);
        // Held back, samples pay only when blended several at a time: with
        // one at a time the batch costs more than it saves, so the baseline
        // takes every sample at once.
        const BatchScope batch_scope(level <= BlendLevel::Baseline ? &idle_batch : &batch);
        // Read once: the calls below cannot change them.
        const PixelFunction call = fn;
        void *const state = refcon;
        constexpr int32_t strip = kStripBytes / static_cast<int32_t>(sizeof(P));
        for (;;) {
            // Guided chunks: each takes a share of the rows left, so the
            // first ones are long (whole bands, few trips to the counter) and
            // the last ones short, and no thread is left finishing a long
            // chunk while the others wait at the end.
            int64_t first = counter.next.load(std::memory_order_relaxed);
            int64_t take = 0;
            do {
                if (first >= rows)
                    return;
                take = std::clamp<int64_t>((rows - first) / (workers * 3), kMinChunk, kMaxChunk);
            } while (!counter.next.compare_exchange_weak(first, first + take,
                                                         std::memory_order_relaxed));
            const int64_t end = std::min(rows, first + take);
            for (int64_t band = first; band < end; band += kBandRows) {
                // Rows from `stop` on are done with: they failed, or lie past
                // a row that failed.
                int64_t stop = std::min(end, band + kBandRows);
                for (int64_t left = area.left; left < area.right && band < stop; left += strip) {
                    const int32_t x0 = static_cast<int32_t>(left);
                    const int32_t x1 =
                        static_cast<int32_t>(std::min<int64_t>(area.right, left + strip));
                    for (int64_t r = band; r < stop; ++r) {
                        if (r > failure.row.load(std::memory_order_relaxed)) {
                            stop = r;
                            break;
                        }
                        const int32_t y = area.top + static_cast<int32_t>(r);
                        uint8_t *out = PixelAddress(*dst, x0, y);
                        int32_t code = ErrNone;
                        if (src == nullptr) {
                            for (int32_t x = x0; x < x1; ++x, out += sizeof(P)) {
                                batch.expected = out;
                                code = call(state, x, y, nullptr, out);
                                if (code != ErrNone)
                                    break;
                            }
                        } else {
                            for (int32_t x = x0; x < x1; ++x, out += sizeof(P)) {
                                batch.expected = out;
                                code = call(state, x, y, InputPixel(x, y), out);
                                if (code != ErrNone)
                                    break;
                            }
                        }
                        batch.Flush();
                        if (code != ErrNone) {
                            failure.Record(r, code);
                            stop = r;
                        }
                    }
                }
                // Every later row follows a failure: nothing more to do.
                if (stop < std::min(end, band + kBandRows))
                    return;
            }
        }
    }
};

unsigned WorkerCount(CallContext *context)
{
    Host *host = HostOf(context ? context->effect_handle : nullptr);
    unsigned n = host ? host->Threads() : 0;
    if (n == 0)
        n = std::thread::hardware_concurrency();
    return std::clamp(n, 1u, 256u);
}

template <typename P>
int32_t IterateImpl(Service service, CallContext *context, const ImageBuffer *src,
                    const PixelRect *area, void *refcon, PixelFunction fn, ImageBuffer *dst)
{
    int32_t code = ErrNone;
    try {
        if (Faulted(service, &code))
            return code;
    } catch (...) {
        return ErrOutOfMemory;
    }
    if (dst == nullptr || fn == nullptr || !Usable(*dst) || !HasDepthOf<P>(*dst))
        return ErrHostBadArgument;
    if (src != nullptr && (!Usable(*src) || !HasDepthOf<P>(*src)))
        return ErrHostBadArgument;

    // The area is in output coordinates; only dst's own pixels are visited.
    PixelRect clipped = area ? *area : PixelRect{0, 0, dst->width, dst->height};
    clipped.left = std::max(clipped.left, 0);
    clipped.top = std::max(clipped.top, 0);
    clipped.right = std::min(clipped.right, dst->width);
    clipped.bottom = std::min(clipped.bottom, dst->height);
    if (clipped.left >= clipped.right || clipped.top >= clipped.bottom)
        return ErrNone;

    try {
        auto job = std::make_unique<IterationJob<P>>();
        job->area = clipped;
        job->src = src;
        job->dst = dst;
        job->refcon = refcon;
        job->fn = fn;
        job->host = HostOf(context ? context->effect_handle : nullptr);
        job->level = UsableBlendLevel();
        job->rows = int64_t{clipped.bottom} - clipped.top;
        const unsigned workers =
            static_cast<unsigned>(std::min<int64_t>(WorkerCount(context), job->rows));
        // Many chunks per worker keep the threads busy when some rows cost
        // more than others (the wave covers only part of the frame).
        job->workers = workers;

        const auto work = [](void *arg) { static_cast<IterationJob<P> *>(arg)->Work(); };
        if (workers > 1 &&
            (job->host != nullptr ? job->host->RunThreads(workers, work, job.get())
                                  : WorkerPool::Instance().Run(workers - 1, work, job.get())))
            return job->failure.code;

        std::vector<std::thread> threads;
        threads.reserve(workers - 1);
        for (unsigned i = 1; i < workers; ++i) {
            try {
                threads.emplace_back([&job] { job->Work(); });
            } catch (...) {
                // Fewer threads, same result: this one works too. Whatever
                // the failure, the threads already started are joined below.
                break;
            }
        }
        job->Work();
        for (std::thread &t : threads)
            t.join();
        return job->failure.code;
    } catch (...) {
        return ErrOutOfMemory;
    }
}

template <typename Out, typename In>
void CopyRows(const ImageBuffer &src, const PixelRect &from, ImageBuffer &dst, int32_t to_x,
              int32_t to_y)
{
    const int32_t w = from.right - from.left;
    for (int32_t row = 0; row < from.bottom - from.top; ++row) {
        const uint8_t *s = PixelAddress(src, from.left, from.top + row);
        uint8_t *d = PixelAddress(dst, to_x, to_y + row);
        if constexpr (std::is_same_v<Out, In>) {
            std::memmove(d, s, static_cast<std::size_t>(w) * sizeof(In));
        } else {
            for (int32_t i = 0; i < w; ++i) {
                Store(d, Convert<Out>(Load<In>(s)));
                s += sizeof(In);
                d += sizeof(Out);
            }
        }
    }
}

void CopyRect(const ImageBuffer &src, const PixelRect &from, ImageBuffer &dst, int32_t to_x,
              int32_t to_y)
{
    const bool src_deep = src.flags & ImageFlagDeep;
    const bool dst_deep = dst.flags & ImageFlagDeep;
    if (dst_deep) {
        if (src_deep)
            CopyRows<Pixel16, Pixel16>(src, from, dst, to_x, to_y);
        else
            CopyRows<Pixel16, Pixel8>(src, from, dst, to_x, to_y);
    } else {
        if (src_deep)
            CopyRows<Pixel8, Pixel16>(src, from, dst, to_x, to_y);
        else
            CopyRows<Pixel8, Pixel8>(src, from, dst, to_x, to_y);
    }
}

bool Overlap(const ImageBuffer &a, const ImageBuffer &b)
{
    if (a.data == nullptr || b.data == nullptr)
        return false;
    const auto begin = [](const ImageBuffer &i) { return reinterpret_cast<uintptr_t>(i.data); };
    const auto end = [&](const ImageBuffer &i) {
        return begin(i) + static_cast<uintptr_t>(i.height) * static_cast<uintptr_t>(i.row_bytes);
    };
    return begin(a) < end(b) && begin(b) < end(a);
}

// Copies the part of `from` (in src) that lands inside `bounds` of dst when
// its top-left goes to (to_x, to_y); the arithmetic is 64-bit so that far
// origins cannot wrap.
void PlaceClipped(const ImageBuffer &src, PixelRect from, ImageBuffer &dst, const PixelRect &bounds,
                  int64_t to_x, int64_t to_y)
{
    const int64_t left = std::max<int64_t>(to_x, bounds.left);
    const int64_t top = std::max<int64_t>(to_y, bounds.top);
    const int64_t right = std::min<int64_t>(to_x + (int64_t{from.right} - from.left), bounds.right);
    const int64_t bottom =
        std::min<int64_t>(to_y + (int64_t{from.bottom} - from.top), bounds.bottom);
    if (left >= right || top >= bottom)
        return;
    PixelRect part{static_cast<int32_t>(from.left + (left - to_x)),
                   static_cast<int32_t>(from.top + (top - to_y)),
                   static_cast<int32_t>(from.left + (right - to_x)),
                   static_cast<int32_t>(from.top + (bottom - to_y))};
    CopyRect(src, part, dst, static_cast<int32_t>(left), static_cast<int32_t>(top));
}

bool SampleBatch::Apart(const ImageBuffer &src) const
{
    return Keyed(src) ? apart_ : !Overlap(src, *dst_);
}

void SampleBatch::Rekey(const ImageBuffer &src)
{
    std::memcpy(key_, &src, sizeof key_);
    key_data_ = src.data;
    data_ = static_cast<const uint8_t *>(src.data);
    row_bytes_ = src.row_bytes;
    apart_ = !Overlap(src, *dst_);
    limit_x_[0] = limit_x_[1] = limit_y_[0] = limit_y_[1] = 0;
    const bool src_deep = (src.flags & ImageFlagDeep) != 0;
    if (apart_ && src_deep == deep_ && Usable(src) && src.width >= 2 && src.height >= 2) {
        limit_x_[deep_] = static_cast<uint32_t>(src.width) - 1;
        limit_y_[deep_] = static_cast<uint32_t>(src.height) - 1;
    }
}

}  // namespace

namespace {

// Fault injection kept out of the samplers' own frames: while nothing is
// armed, a sample takes no stack and makes no call.
template <typename Out>
[[gnu::noinline]] int32_t SampleUnderFault(Service service, Fixed x, Fixed y,
                                           const SamplingParams *params, void *pixel)
{
    int32_t code = ErrNone;
    try {
        if (FaultedSlow(service, &code))
            return code;
    } catch (...) {
        return ErrOutOfMemory;
    }
    return Sample<Out, false>(x, y, params, pixel);
}

// Every point sample but the ones held at once, with the sampler's own
// arguments: the common path then jumps here with nothing to move (GCC
// would otherwise make a copy that drops the unused first argument, and
// the jump would move every other one).
#if defined(__GNUC__) && !defined(__clang__)
#define MINIHOST_SAME_ARGUMENTS __attribute__((noclone))
#else
#define MINIHOST_SAME_ARGUMENTS
#endif
template <typename Out, Service S>
[[gnu::noinline]] MINIHOST_SAME_ARGUMENTS int32_t PointSampleRest(void *, Fixed x, Fixed y,
                                                                  const SamplingParams *params,
                                                                  void *pixel)
{
    if (Host::AnyFaultArmed())
        return SampleUnderFault<Out>(S, x, y, params, pixel);
    return Sample<Out, true>(x, y, params, pixel);
}

// The samplers' common case inside an iteration, with every exit a return
// or a jump: nothing to save. What stays per call: the fault flag (armed at
// any moment), the thread's batch, the current pixel, params and its source
// (a null answers at this call), the source record against the key, the
// position's bounds and the batch's room.
template <typename Out, Service S>
[[gnu::always_inline]] inline int32_t PointSampleEntry(void *effect_handle, Fixed x, Fixed y,
                                                       const SamplingParams *params, void *pixel)
{
#if MINIHOST_VECTOR_BLEND
    if (__builtin_expect(!Host::AnyFaultArmed(), 1)) {
        SampleBatch *batch = t_batch;
        bool full;
        if (__builtin_expect(batch->Hold<Out>(x, y, params, pixel, &full), 1)) {
            if (__builtin_expect(full, 0))
                return FlushFull(batch);
            return ErrNone;
        }
    }
#endif
    return PointSampleRest<Out, S>(effect_handle, x, y, params, pixel);
}

}  // namespace

int32_t PointSample8(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                     void *pixel)
{
    return PointSampleEntry<Pixel8, Service::PointSample8>(effect_handle, x, y, params, pixel);
}

int32_t PointSample16(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                      void *pixel)
{
    return PointSampleEntry<Pixel16, Service::PointSample16>(effect_handle, x, y, params, pixel);
}

int32_t PointSample8Each(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                         void *pixel)
{
    return PointSampleRest<Pixel8, Service::PointSample8>(effect_handle, x, y, params, pixel);
}

int32_t PointSample16Each(void *effect_handle, Fixed x, Fixed y, const SamplingParams *params,
                          void *pixel)
{
    return PointSampleRest<Pixel16, Service::PointSample16>(effect_handle, x, y, params, pixel);
}

int32_t AreaSample8(void *, Fixed x, Fixed y, const SamplingParams *params, void *pixel)
{
    return Sample<Pixel8, false>(x, y, params, pixel);
}

int32_t AreaSample16(void *, Fixed x, Fixed y, const SamplingParams *params, void *pixel)
{
    return Sample<Pixel16, false>(x, y, params, pixel);
}

int32_t Iterate8(CallContext *context, int32_t, int32_t, const ImageBuffer *src,
                 const PixelRect *area, void *refcon, PixelFunction fn, ImageBuffer *dst)
{
    return IterateImpl<Pixel8>(Service::Iterate8, context, src, area, refcon, fn, dst);
}

int32_t Iterate16(CallContext *context, int32_t, int32_t, const ImageBuffer *src,
                  const PixelRect *area, void *refcon, PixelFunction fn, ImageBuffer *dst)
{
    return IterateImpl<Pixel16>(Service::Iterate16, context, src, area, refcon, fn, dst);
}

int32_t CopyImage(void *effect_handle, const ImageBuffer *src, ImageBuffer *dst,
                  const PixelRect *src_rect, const PixelRect *dst_rect)
{
    int32_t code = ErrNone;
    try {
        if (Faulted(Service::CopyImage, &code))
            return code;
    } catch (...) {
        return ErrOutOfMemory;
    }
    if (src == nullptr || dst == nullptr || !Usable(*src) || !Usable(*dst))
        return ErrHostBadArgument;

    try {
        // Copying an image onto itself, or onto storage it shares, goes
        // through a copy of the source so that no pixel is read after it
        // was overwritten.
        ImageBuffer from = *src;
        std::vector<uint8_t> staged;
        if (Overlap(*src, *dst) && src->width > 0 && src->height > 0) {
            staged.assign(static_cast<const uint8_t *>(src->data),
                          static_cast<const uint8_t *>(src->data) +
                              static_cast<std::size_t>(src->height) *
                                  static_cast<std::size_t>(src->row_bytes));
            from.data = staged.data();
        }

        const PixelRect whole_src{0, 0, from.width, from.height};
        const PixelRect whole_dst{0, 0, dst->width, dst->height};
        if (src_rect == nullptr && dst_rect == nullptr) {
            // The whole layer at the output origin, transparent around it:
            // what the layer does not cover is cleared, the rest copied once.
            // An image without width has rows but may have no storage at all.
            Host *host = HostOf(effect_handle);
            const int64_t ox = host ? host->OutputOriginX() : 0;
            const int64_t oy = host ? host->OutputOriginY() : 0;
            const auto within = [](int64_t v, int32_t size) {
                return static_cast<int32_t>(std::clamp<int64_t>(v, 0, size));
            };
            const int32_t left = within(ox, dst->width),
                          right = within(ox + from.width, dst->width);
            const int32_t top = within(oy, dst->height),
                          bottom = within(oy + from.height, dst->height);
            const bool covers = left < right && top < bottom;
            const std::size_t pixel = PixelSize(*dst);
            for (int32_t y = 0; dst->width > 0 && y < dst->height; ++y) {
                uint8_t *row = PixelAddress(*dst, 0, y);
                if (!covers || y < top || y >= bottom) {
                    std::memset(row, 0, static_cast<std::size_t>(dst->width) * pixel);
                    continue;
                }
                std::memset(row, 0, static_cast<std::size_t>(left) * pixel);
                std::memset(row + static_cast<std::size_t>(right) * pixel, 0,
                            static_cast<std::size_t>(dst->width - right) * pixel);
            }
            PlaceClipped(from, whole_src, *dst, whole_dst, ox, oy);
            return ErrNone;
        }

        // A part of the source to a place in dst; the rest of dst is kept.
        PixelRect part = src_rect ? *src_rect : whole_src;
        part.left = std::max(part.left, 0);
        part.top = std::max(part.top, 0);
        part.right = std::min(part.right, from.width);
        part.bottom = std::min(part.bottom, from.height);
        if (part.left >= part.right || part.top >= part.bottom)
            return ErrNone;
        PixelRect bounds = whole_dst;
        int64_t to_x = part.left, to_y = part.top;
        if (dst_rect != nullptr) {
            bounds.left = std::max(bounds.left, dst_rect->left);
            bounds.top = std::max(bounds.top, dst_rect->top);
            bounds.right = std::min(bounds.right, dst_rect->right);
            bounds.bottom = std::min(bounds.bottom, dst_rect->bottom);
            to_x = int64_t{dst_rect->left} + (part.left - (src_rect ? src_rect->left : 0));
            to_y = int64_t{dst_rect->top} + (part.top - (src_rect ? src_rect->top : 0));
        }
        PlaceClipped(from, part, *dst, bounds, to_x, to_y);
        return ErrNone;
    } catch (...) {
        return ErrOutOfMemory;
    }
}

}  // namespace minihost
