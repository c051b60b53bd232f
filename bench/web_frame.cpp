// The preview page's benchmark frame rendered natively on one thread: the
// figure the page's own (Benchmark button) is compared with.
//   ondula_web_frame [FRAMES]
#include <cstdio>
#include <cstdlib>

#include "entry/effect_main.h"
#include "minihost/session/session.h"
#include "web/frame_benchmark.h"

int main(int argc, char **argv)
{
    const int frames = argc > 1 ? std::atoi(argv[1]) : 20;
    minihost::SessionOptions options;
    options.entry = &EffectMain;
    options.threads = 1;
    minihost::Failure failure;
    auto session = minihost::Session::Open(options, &failure);
    if (session == nullptr || frames < 1) {
        std::fprintf(stderr, "ondula_web_frame: %s\n",
                     session == nullptr ? failure.message.c_str() : "FRAMES must be positive");
        return 1;
    }
    const int sizes[2][2] = {{640, 480}, {1920, 1080}};
    for (const auto &size : sizes) {
        const double ms = minihost::web::BenchmarkFrameMs(*session, size[0], size[1], frames);
        std::printf("%d x %d, 8-bit, 1 thread: %.2f ms a frame, %.1f frames per second\n", size[0],
                    size[1], ms, 1000.0 / ms);
    }
    return 0;
}
