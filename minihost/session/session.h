// The call sequence a host makes with the effect: load, global setup,
// parameter setup, then frame setup and render per frame, global release on
// close.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_interface.h"
#include "minihost/image/image.h"
#include "minihost/loader/plugin.h"
#include "minihost/platform/failure.h"
#include "minihost/services/host.h"
#include "minihost/session/params.h"
#include "minihost/timeline/keyframes.h"

namespace minihost {

// The effect's texts as a person reads them: "#{cr}" becomes a line break,
// "#{copy}" the copyright sign.
std::string DisplayText(const std::string &text);
// The same on one line: line breaks become single spaces.
std::string OneLine(const std::string &text);

struct SessionOptions {
    std::string plugin_path;  // the library to load
    // An effect linked into the program (a WebAssembly page, a filter that
    // carries the effect): when set, the session calls it directly and
    // plugin_path is not read. The calls and their checks are the same.
    EffectMainFunction entry = nullptr;
    std::string strings_path;  // a localization file, or empty
    EnvelopeShape envelope = EnvelopeShape::Smooth;
    unsigned threads = 0;  // 0: every hardware thread
    // The host's own threads for the iteration (Host::SetThreadRunner);
    // none: the worker pool's.
    Host::ThreadRunner thread_runner;
    // Where messages the effect asks to show go (OutFlagShowMessage on a
    // successful call); by default to stderr.
    std::function<void(const std::string &)> show_message;
    // Called with the session's host before the plug-in is loaded: tests
    // arm faults here to reach the set-up calls' failure paths.
    std::function<void(Host &)> prepare;
};

// One frame to render. Values are by parameter number (1 is the first
// declared parameter); an absent value takes the declared default.
struct FrameRequest {
    const Image *input = nullptr;  // full resolution, any depth
    int depth = 0;                 // 8 or 16; 0: the input's depth
    int32_t time = 0;              // time / time_scale seconds
    uint32_t time_scale = 1;
    int32_t downsample = 1;  // render a proxy at 1/downsample size
    Ratio pixel_aspect{1, 1};
    bool keep_size = false;                         // crop back to the layer's own rectangle
    std::vector<std::optional<ParamValue>> values;  // index = parameter number
    // Optional: an image of transparent pixels to render into when it has
    // the output's size and depth (it is moved from then), so that a job
    // rendering frame after frame takes no new memory for each.
    Image *reuse = nullptr;
};

// One frame from a layer the caller holds, rendered into a buffer it holds
// (RenderWindow): what a front end with its host's images asks.
struct WindowRequest {
    // The layer at the render's scale: premultiplied alpha, red, green,
    // blue at the depth of the frame (ImageFlagDeep), rows row_bytes apart.
    const ImageBuffer *layer = nullptr;
    // The layer at full resolution: a point's declared default is a
    // percentage of it.
    int32_t full_width = 0;
    int32_t full_height = 0;
    Ratio scale{1, 1};  // the render's scale: 1/2 renders a proxy at half size
    int32_t time = 0;   // time / time_scale seconds
    uint32_t time_scale = 1;
    Ratio pixel_aspect{1, 1};
    // By parameter number, as FrameRequest's; points in full-resolution
    // layer pixels.
    std::vector<std::optional<ParamValue>> values;
};

struct FrameResult {
    Image image;
    // Where the layer's pixel (0, 0) lies in the rendered frame (before any
    // --keep-size crop), and the frame's size.
    int32_t origin_x = 0;
    int32_t origin_y = 0;
    int32_t frame_width = 0;
    int32_t frame_height = 0;
};

class Session {
public:
    // Loads the plug-in, runs GlobalSetup and ParamsSetup. Null with *failure
    // set on any error (FailureKind::Plugin, Input or Effect).
    static std::unique_ptr<Session> Open(const SessionOptions &options, Failure *failure);
    // Runs GlobalRelease.
    ~Session();
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;

    Host &host() { return host_; }
    // The loaded library; null for a session opened from a linked entry.
    const Plugin *plugin() const { return plugin_.get(); }

    // What GlobalSetup reported.
    uint32_t version() const { return version_; }
    uint32_t capability_flags() const { return capability_flags_; }
    // The declarations, in order; parameter number = index + 1. Texts they
    // point at (popup choices) live as long as the session.
    const std::vector<ParamRecord> &Parameters() const { return params_; }
    // The same declarations as the effect names them without a strings
    // file: what flags and values are named after, so that a localization
    // changes the texts shown and never what a command line means.
    const std::vector<ParamRecord> &FlagParameters() const { return flag_params_; }

    // The About text, raw as the effect formatted it (tokens untouched).
    bool About(std::string *text, Failure *failure);

    // Frame setup and render of one frame.
    bool RenderFrame(const FrameRequest &request, FrameResult *result, Failure *failure);

    // Frame setup alone, for a layer of width x height pixels at full
    // resolution (request.input is not read): the origin and frame size
    // that RenderFrame would render (geometry->image stays empty). Lets a
    // caller size a clip, or refuse a frame before decoding its image.
    bool FrameGeometry(const FrameRequest &request, int32_t width, int32_t height,
                       FrameResult *geometry, Failure *failure);
    // The same for a layer at the render's scale (request.layer's pixels are
    // not read).
    bool FrameGeometry(const WindowRequest &request, FrameResult *geometry, Failure *failure);

    // Where RenderWindow renders. Called once frame setup has placed the
    // layer in the frame (`geometry`: the layer's pixel (0, 0) lies at
    // origin_x, origin_y of a frame of frame_width x frame_height), it names
    // the window to render, in layer pixels at the render's scale (the frame
    // is the rectangle -origin_x, -origin_y, frame_width - origin_x,
    // frame_height - origin_y), and returns the buffer to render it into: the
    // window's size, the layer's depth. Null with *failure set refuses.
    using WindowTarget = std::function<ImageBuffer *(const FrameResult &geometry, PixelRect *window,
                                                     Failure *failure)>;
    // Frame setup and render of one window of the frame, into the caller's
    // buffer: each pixel as RenderFrame renders it at that place of the
    // frame; the window's pixels outside the frame are transparent.
    // *geometry gets the frame's place (its image stays empty).
    bool RenderWindow(const WindowRequest &request, const WindowTarget &target,
                      FrameResult *geometry, Failure *failure);

    // The ParamRecords the effect gets for a layer of the given size, in the
    // given proxy scale (1/2: half size): parameter 0 is the
    // layer, the others carry the request's values or the defaults.
    std::vector<ParamRecord> MakeParamRecords(const ImageBuffer &layer,
                                              const std::vector<std::optional<ParamValue>> &values,
                                              int32_t full_width, int32_t full_height,
                                              Ratio scale) const;

private:
    Session() = default;
    // Calls the entry point; a non-zero code or a broken contract becomes a
    // Failure naming the call, with the effect's message if it set one.
    bool Call(Selector selector, const char *what, CallContext *context, CallResult *result,
              ParamList params, ImageBuffer *output, Failure *failure);
    CallResult FreshResult() const;
    // The context of one frame's calls: its time, downsample and pixel aspect.
    CallContext FrameContext(const WindowRequest &request);
    // Frame setup for the request's records: the frame's place, checked.
    bool SetUpFrame(const WindowRequest &request, std::vector<ParamRecord *> &list,
                    CallContext *context, FrameResult *geometry, Failure *failure);

    Host host_;
    std::unique_ptr<Plugin> plugin_;
    EffectMainFunction entry_ = nullptr;
    std::function<void(const std::string &)> show_message_;
    Handle global_data_ = nullptr;
    bool set_up_ = false;
    uint32_t version_ = 0;
    uint32_t capability_flags_ = 0;
    std::vector<ParamRecord> params_;
    std::vector<ParamRecord> flag_params_;
    std::deque<std::string> own_texts_;  // flag_params_' popup choices
};

// The Fixed nearest to `steps`, a count of Fixed steps (1/65536 each):
// halves away from zero, clamped to the Fixed range.
Fixed NearestFixed(double steps);

// The layer scaled down by an integer factor: each pixel is the mean of a
// factor x factor block (partial blocks at the right and bottom edges
// average what they hold); the size is rounded up.
Image Downscale(const Image &image, int32_t factor);

// The layer a full-resolution image gives a frame at `depth` (8 or 16) and
// 1/downsample size: converted to the depth, then scaled down, as
// RenderFrame makes it. A front end that holds its image at full size (the
// page) makes its layers so and renders the frames the command renders.
Image LayerAt(const Image &input, int depth, int32_t downsample);

}  // namespace minihost
