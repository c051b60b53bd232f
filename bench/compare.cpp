// Renders one 3840 x 2160 frame through Ondula, through OpenCV's bilinear
// remap with float maps computed beforehand, and copies it with memcpy: in
// one run, interleaved, at the same thread counts; prints medians and
// ratios. Times the gegl command's waves operation too, where it is
// installed.
//
//   ondula_compare [--reps N] [--threads N] [--gegl-reps N] [--no-gegl]
//                  [--width W] [--height H]
//   ondula_compare --memory 8|16 [--threads N] [--width W] [--height H]
//
// --memory renders one frame in a fresh process and reports the peak
// resident size before and after it: what the render adds to the input and
// the output it was handed.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sys/resource.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "bench/render_fixture.h"
#include "minihost/image/png_io.h"
#include "minihost/platform/process.h"

namespace {

using Clock = std::chrono::steady_clock;

double Millis(Clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count averages the two
// middle values: 4, 1, 3, 2 gives 2.5. The list must not be empty; main keeps both repeat counts
// at 1 or more for this.
double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    const std::size_t n = v.size();
    return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2.0;
}

// Runs the work once on the calling thread and returns elapsed wall time in milliseconds, read
// from a clock that never steps back. Results leave the work through variables its lambda captures
// by reference.
double TimeOnce(const std::function<void()> &work)
{
    const auto start = Clock::now();
    work();
    return Millis(Clock::now() - start);
}

// The frame split into equal parts, one per thread, as the remap and the
// iteration split it.
void ParallelCopy(uint8_t *dst, const uint8_t *src, std::size_t bytes, unsigned threads)
{
    // One thread copies in place, so its figure holds no thread start or join.
    if (threads <= 1) {
        std::memcpy(dst, src, bytes);
        return;
    }
    std::vector<std::thread> pool;
    // Rounded up so that the parts cover every byte: 10 bytes over 4 threads gives parts of 3,
    // copied as 0-3, 3-6, 6-9 and 9-10.
    const std::size_t part = (bytes + threads - 1) / threads;
    for (unsigned i = 0; i < threads; ++i) {
        // Rounding up can carry later parts past the end, so both bounds are clamped. With 5 bytes
        // over 4 threads the part is 2, and the last thread gets the empty range 5-5.
        const std::size_t begin = std::min(bytes, part * i);
        const std::size_t end = std::min(bytes, begin + part);
        pool.emplace_back([=] { std::memcpy(dst + begin, src + begin, end - begin); });
    }
    // Joining here puts the slowest part inside the caller's timing, and a thread still joinable
    // when the vector is destroyed would end the process.
    for (std::thread &t : pool)
        t.join();
}

// The same radial wave as the Ondula frame (Radius 100, Symmetric, width 20,
// height 100 with the smooth envelope), as float maps for the remap,
// computed with libm.
void RadialMaps(int32_t width, int32_t height, cv::Mat *map_x, cv::Mat *map_y)
{
    *map_x = cv::Mat(height, width, CV_32FC1);
    *map_y = cv::Mat(height, width, CV_32FC1);
    const double cx = width / 2.0, cy = height / 2.0;
    // The whole diagonal, about 4406 pixels at 3840 x 2160. The center is mid-frame, so no pixel
    // lies further out than half of it.
    const double radius = std::hypot(width, height);
    const double amplitude = 25.0, half_wavelength = 20.0, phase = M_PI / 2;
    for (int32_t y = 0; y < height; ++y) {
        float *mx = map_x->ptr<float>(y);
        float *my = map_y->ptr<float>(y);
        for (int32_t x = 0; x < width; ++x) {
            const double dx = x - cx, dy = y - cy;
            const double d = std::hypot(dx, dy);
            double sx = x, sy = y;
            // At the center d is 0 and the division by d below would fail, so that pixel keeps its
            // own position, as would one at or beyond the radius.
            if (d > 0 && d < radius) {
                const double u = d / radius;
                // Falls smoothly from 1 at the center to 0 at the radius; halfway, u = 0.5 gives 1
                // - 0.25 * 2 = 0.5.
                const double envelope = 1.0 - u * u * (3.0 - 2.0 * u);
                // Dividing by d makes dx and dy a unit direction, so the shift is at most 25
                // pixels along the radius. The sine changes sign every 20 pixels, a full period of
                // 40.
                const double w =
                    amplitude * std::sin(d / half_wavelength * M_PI + phase) * envelope / d;
                sx += dx * w;
                sy += dy * w;
            }
            mx[x] = static_cast<float>(sx);
            my[x] = static_cast<float>(sy);
        }
    }
}

// Runs a program found on PATH with an argument vector (no shell), its
// output discarded; true when it exits 0.
bool Run(const std::vector<std::string> &args)
{
    std::vector<std::string> argv = args;
    // Only the program name is replaced by the path found; an empty path means it is not on PATH,
    // and nothing is started.
    argv[0] = minihost::FindProgram(args[0]);
    if (argv[0].empty())
        return false;
    minihost::ProcessOptions options;
    options.stdout_path = "/dev/null";
    options.stderr_path = "/dev/null";
    minihost::Failure failure;
    std::unique_ptr<minihost::Process> child = minihost::Process::Start(argv, options, &failure);
    // A child that did not start counts as a failed run, and the null test has to come before
    // Wait.
    return child != nullptr && child->Wait() == 0;
}

bool HaveProgram(const char *name)
{
    return !minihost::FindProgram(name).empty();
}

// The peak for the whole process so far, which Linux gives in KiB. It never falls, so a difference
// of two readings shows only growth beyond the earlier peak.
long PeakRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Medians in milliseconds for one pairing of depth and thread count.
struct Row {
    int depth;
    unsigned threads;
    double ondula, remap, copy;
};

// Accepts a whole decimal number from 0 to 100000 and otherwise ends the program with code 2, so
// callers need no error check. Text without digits, trailing characters as in "12x", and values
// too large for long are all refused. Zero passes; callers that need at least 1 raise it
// themselves.
int ParseCount(const char *flag, const char *text)
{
    char *end = nullptr;
    const long v = std::strtol(text, &end, 10);
    if (end == text || *end != '\0' || v < 0 || v > 100000) {
        std::fprintf(stderr, "ondula_compare: %s needs a count, not \"%s\"\n", flag, text);
        std::exit(2);
    }
    return static_cast<int>(v);
}

}  // namespace

int main(int argc, char **argv)
{
    int reps = 11, gegl_reps = 3;
    int32_t width = 3840, height = 2160;
    // hardware_concurrency may return 0 when the count is unknown, hence the floor of 1.
    unsigned all = std::max(1u, std::thread::hardware_concurrency());
    bool gegl = true;
    int memory_depth = 0;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // A flag that needs a value but comes last matches no branch and ends in the usage
        // message.
        const bool has_value = i + 1 < argc;
        if (flag == "--no-gegl") {
            gegl = false;
        } else if (has_value && flag == "--memory") {
            memory_depth = ParseCount("--memory", argv[++i]);
            if (memory_depth != 8 && memory_depth != 16) {
                std::fprintf(stderr, "ondula_compare: --memory takes 8 or 16\n");
                return 2;
            }
        } else if (has_value && flag == "--reps") {
            reps = std::max(1, ParseCount("--reps", argv[++i]));
        } else if (has_value && flag == "--gegl-reps") {
            gegl_reps = std::max(1, ParseCount("--gegl-reps", argv[++i]));
        } else if (has_value && flag == "--threads") {
            all = static_cast<unsigned>(std::max(1, ParseCount("--threads", argv[++i])));
        } else if (has_value && flag == "--width") {
            width = std::max(1, ParseCount("--width", argv[++i]));
        } else if (has_value && flag == "--height") {
            height = std::max(1, ParseCount("--height", argv[++i]));
        } else {
            std::fprintf(stderr, "usage: ondula_compare [--reps N] [--threads N] [--gegl-reps N] "
                                 "[--no-gegl] [--width W] [--height H] | --memory 8|16\n");
            return 2;
        }
    }

    // Runs before the maps and timings are made, since their allocations would raise the peak and
    // hide what the render adds.
    if (memory_depth != 0) {
        const long start = PeakRssKiB();
        bench::RenderFixture f(width, height, memory_depth, 100, all);
        // Touch every output page, as a host that allocates and clears it.
        std::memset(f.output.buffer().data, 0, f.output.bytes().size());
        const long before = PeakRssKiB();
        const int32_t code = f.Render();
        const long after = PeakRssKiB();
        if (code != ErrNone) {
            std::fprintf(stderr, "ondula_compare: the render failed with code %d\n", code);
            return 1;
        }
        const double frame_mib = static_cast<double>(f.input.bytes().size()) / 1048576.0;
        std::printf("%d x %d, %d-bit, %u threads: input %.1f MiB, output %.1f MiB\n", width, height,
                    memory_depth, all, frame_mib, frame_mib);
        std::printf("peak RSS: %.1f MiB at start, %.1f MiB with input and output, %.1f MiB "
                    "after the render (the render added %.2f MiB)\n",
                    static_cast<double>(start) / 1024.0, static_cast<double>(before) / 1024.0,
                    static_cast<double>(after) / 1024.0,
                    static_cast<double>(after - before) / 1024.0);
        return 0;
    }

    std::printf("frame %d x %d, Radius 100 (every pixel displaced), Symmetric, %d runs each, "
                "interleaved; medians in ms\n",
                width, height, reps);

    cv::Mat map_x, map_y;
    cv::setNumThreads(1);
    // Built once for all four cases: the positions depend on the frame size, not on depth or
    // threads.
    const double maps_ms = TimeOnce([&] { RadialMaps(width, height, &map_x, &map_y); });

    std::vector<Row> rows;
    for (const int depth : {8, 16}) {
        // The order matters, as the summaries below index the rows: 0 and 1 are 8-bit with one and
        // all threads, 2 and 3 the same for 16-bit. Four rows come out even when all is 1.
        for (const unsigned threads : {1u, all}) {
            bench::RenderFixture f(width, height, depth, 100, threads);
            const int type = depth == 16 ? CV_16UC4 : CV_8UC4;
            ImageBuffer &in = f.input.buffer();
            // A view of the fixture's input, not a copy, with its row stride; the fixture has to
            // outlive it.
            cv::Mat src(height, width, type, in.data, static_cast<std::size_t>(in.row_bytes));
            cv::Mat dst(height, width, type);
            std::vector<uint8_t> copy(f.input.bytes().size());
            cv::setNumThreads(static_cast<int>(threads));

            std::vector<double> t_ondula, t_remap, t_copy;
            // One round more than asked for, since the first is dropped: 11 repeats make 12 rounds
            // and 11 samples. Taking all three timings in each round spreads slow drifts of the
            // machine over them alike.
            for (int r = 0; r < reps + 1; ++r) {
                int32_t code = ErrNone;
                const double a = TimeOnce([&] { code = f.Render(); });
                const double b = TimeOnce([&] {
                    cv::remap(src, dst, map_x, map_y, cv::INTER_LINEAR, cv::BORDER_CONSTANT,
                              cv::Scalar());
                });
                const double c = TimeOnce([&] {
                    ParallelCopy(copy.data(), f.input.bytes().data(), copy.size(), threads);
                });
                if (code != ErrNone) {
                    std::fprintf(stderr, "ondula_compare: the render failed with code %d\n", code);
                    return 1;
                }
                if (r == 0)
                    continue;  // warm-up: first touch of the output pages
                t_ondula.push_back(a);
                t_remap.push_back(b);
                t_copy.push_back(c);
            }
            rows.push_back({depth, threads, Median(t_ondula), Median(t_remap), Median(t_copy)});
        }
    }

    std::printf("\n%-6s %-8s %10s %10s %10s %14s %14s\n", "bits", "threads", "ondula", "remap",
                "memcpy", "ondula/remap", "ondula/memcpy");
    for (const Row &r : rows)
        std::printf("%-6d %-8u %10.2f %10.2f %10.2f %14.2f %14.2f\n", r.depth, r.threads, r.ondula,
                    r.remap, r.copy, r.ondula / r.remap, r.ondula / r.copy);
    // One-thread time over all-thread time, so 40 ms against 10 ms prints 4.0x.
    std::printf("\nscaling, 1 thread over %u threads: ondula 8-bit %.1fx, 16-bit %.1fx; "
                "remap 8-bit %.1fx, 16-bit %.1fx\n",
                all, rows[0].ondula / rows[1].ondula, rows[2].ondula / rows[3].ondula,
                rows[0].remap / rows[1].remap, rows[2].remap / rows[3].remap);
    std::printf("radial float maps with libm (not in the remap's time), 1 thread: %.1f ms\n",
                maps_ms);

    if (!gegl)
        return 0;
    if (!HaveProgram("gegl")) {
        std::printf("gegl: not installed, not timed\n");
        return 0;
    }
    // A writable array, because mkdtemp replaces the X characters in place; the name is read only
    // after that.
    char dir_template[] = "/tmp/ondula_compare_XXXXXX";
    if (mkdtemp(dir_template) == nullptr) {
        std::fprintf(stderr, "ondula_compare: cannot make a temporary folder\n");
        return 1;
    }
    const std::string dir = dir_template;
    const std::string in_png = dir + "/chart.png", out_png = dir + "/waves.png",
                      plain_png = dir + "/plain.png";
    minihost::Failure failure;
    if (!minihost::WritePng(in_png, minihost::TestChart(width, height, 8), &failure)) {
        std::fprintf(stderr, "ondula_compare: %s\n", failure.message.c_str());
        return 1;
    }
    std::vector<double> t_waves, t_plain;
    bool ok = true;
    // The first failed run ends the loop. Its time is already stored, but the medians are not
    // taken unless ok holds.
    for (int r = 0; r < gegl_reps && ok; ++r) {
        ok = ok && [&] {
            bool ran = false;
            t_waves.push_back(TimeOnce([&] {
                // Amplitude 25 and period 40 match the 25-pixel height and the 20-pixel half
                // wavelength of the maps above.
                ran = Run({"gegl", in_png, "-o", out_png, "--", "gegl:waves", "amplitude=25",
                           "period=40", "sampler-type=linear"});
            }));
            return ran;
        }();
        ok = ok && [&] {
            bool ran = false;
            // The same file work without the operation, so that start-up, decoding and encoding
            // can be subtracted below.
            t_plain.push_back(TimeOnce([&] { ran = Run({"gegl", in_png, "-o", plain_png}); }));
            return ran;
        }();
    }
    // The files go first, as rmdir removes only an empty folder; removing one that was never
    // written merely returns an error, which is ignored.
    for (const std::string &p : {in_png, out_png, plain_png})
        std::remove(p.c_str());
    rmdir(dir.c_str());
    if (!ok) {
        std::printf("gegl: the command failed, not timed\n");
        return 0;
    }
    const double waves = Median(t_waves), plain = Median(t_plain);
    std::printf("gegl gegl:waves, 8-bit PNG to PNG, all threads: %.0f ms (the same command "
                "without the operation: %.0f ms)\n",
                waves, plain);
    // Row 1 is 8-bit with all threads. With waves 900 ms, plain 500 ms and ondula 4 ms this prints
    // 225x and 100x.
    std::printf("gegl:waves over ondula (8-bit, %u threads): %.0fx; with gegl's file time "
                "taken out: %.0fx\n",
                all, waves / rows[1].ondula, (waves - plain) / rows[1].ondula);
    return 0;
}
