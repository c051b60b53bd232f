/*
 * Runs one effect from its setup to its release and renders frames with it. Open takes an entry
 * point or loads the plug-in, then makes the global setup and parameter setup calls; the
 * destructor makes the release call that answers a successful global setup. The other calls go
 * through Call, which turns codes and messages into a Failure or shown text. RenderFrame prepares
 * the layer and supplies the output image to RenderWindow, which runs frame setup for size and
 * origin, asks its target for a buffer and renders into it. The host, the effect's global data and
 * its declared parameters are shared by all these calls.
 */
#include "minihost/session/session.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

namespace minihost {

namespace {

// An origin farther out than this cannot place the layer in any frame
// minihost holds (kMaxInputSide a side).
constexpr int32_t kMaxOrigin = 1 << 24;

// The search goes on behind the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, as an empty string is found at every position.
void ReplaceAll(std::string *text, const std::string &from, const std::string &to)
{
    std::size_t at = 0;
    while ((at = text->find(from, at)) != std::string::npos) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

// Stops at the end of the array as well as at a zero, so a message that fills the array whole is
// not read past.
std::string MessageOf(const CallResult &result)
{
    const char *message = result.message;
    std::size_t n = 0;
    while (n < MessageSize && message[n] != '\0')
        ++n;
    return std::string(message, n);
}

// Makes each output pixel the mean of a square of factor by factor source pixels. The `row`
// function picks the row type, which lets one body serve both depths. Downscale rounds the output
// size up, so even the last square holds at least one source pixel and the count below is never
// zero.
template <typename Pixel, typename Row>
void BoxFilter(const Image &src, Image *dst, int32_t factor, Row row)
{
    for (int32_t y = 0; y < dst->height(); ++y) {
        Pixel *out = row(*dst, y);
        const int32_t y0 = y * factor;
        // Squares are cut at the bottom and right edges: five rows at factor 2 give a third output
        // row made from source row 4 alone.
        const int32_t y1 = std::min(y0 + factor, src.height());
        for (int32_t x = 0; x < dst->width(); ++x) {
            const int32_t x0 = x * factor;
            const int32_t x1 = std::min(x0 + factor, src.width());
            // Sums of 16-bit channels over a large square can pass 32 bits.
            uint64_t a = 0, r = 0, g = 0, b = 0;
            for (int32_t sy = y0; sy < y1; ++sy) {
                // The cast is there only because `row` takes a non-const image; the source is read
                // and never written.
                const Pixel *in = row(const_cast<Image &>(src), sy);
                for (int32_t sx = x0; sx < x1; ++sx) {
                    a += in[sx].alpha;
                    r += in[sx].red;
                    g += in[sx].green;
                    b += in[sx].blue;
                }
            }
            const auto count = static_cast<uint64_t>(y1 - y0) * static_cast<uint64_t>(x1 - x0);
            using Channel = decltype(out[x].alpha);
            // Adding half the count rounds to the nearest: a sum of 7 over 4 pixels gives (7 + 2)
            // / 4 = 2, where plain division would give 1.
            out[x].alpha = static_cast<Channel>((a + count / 2) / count);
            out[x].red = static_cast<Channel>((r + count / 2) / count);
            out[x].green = static_cast<Channel>((g + count / 2) / count);
            out[x].blue = static_cast<Channel>((b + count / 2) / count);
        }
    }
}

}  // namespace

Fixed NearestFixed(double steps)
{
    const double rounded = std::round(steps);
    // The negated test also catches a NaN, which becomes INT32_MIN. Both bounds are needed because
    // casting a double outside the 32-bit range is undefined.
    if (!(rounded > -2147483648.0))
        return INT32_MIN;
    if (rounded > 2147483647.0)
        return INT32_MAX;
    return static_cast<Fixed>(rounded);
}

std::string DisplayText(const std::string &text)
{
    std::string shown = text;
    ReplaceAll(&shown, "#{cr}", "\n");
    ReplaceAll(&shown, "#{copy}", "\xC2\xA9");
    return shown;
}

std::string OneLine(const std::string &text)
{
    std::string line = text;
    // The pair goes first, so that it becomes one space and not two.
    ReplaceAll(&line, "\r\n", " ");
    for (char &c : line)
        if (c == '\n' || c == '\r')
            c = ' ';
    return line;
}

Image Downscale(const Image &image, int32_t factor)
{
    if (factor <= 1 || image.empty())
        return image;
    // Rounded up so that no source column is lost: 1919 at factor 2 gives 960. FrameGeometry
    // computes the layer size to the same result, and the two have to agree for its answer to fit
    // the rendered frame.
    const int32_t width = (image.width() + factor - 1) / factor;
    const int32_t height = (image.height() + factor - 1) / factor;
    Image scaled(width, height, image.depth());
    if (image.depth() == 16)
        BoxFilter<Pixel16>(image, &scaled, factor,
                           [](Image &im, int32_t y) { return im.row16(y); });
    else
        BoxFilter<Pixel8>(image, &scaled, factor, [](Image &im, int32_t y) { return im.row8(y); });
    return scaled;
}

Image LayerAt(const Image &input, int depth, int32_t downsample)
{
    if (input.depth() == depth)
        return Downscale(input, downsample);
    // Depth is changed before scaling, so the mean is taken at the target depth; an 8-bit input
    // rendered at 16 bits keeps fractions that an 8-bit mean would round off.
    Image converted = ConvertDepth(input, depth);
    return downsample > 1 ? Downscale(converted, downsample) : converted;
}

std::unique_ptr<Session> Session::Open(const SessionOptions &options, Failure *failure)
{
    // Owned from the start, so each early return below destroys the session, and set_up_ tells the
    // destructor whether the effect needs its release call.
    std::unique_ptr<Session> session(new Session());
    session->show_message_ = options.show_message;
    if (!session->show_message_)
        session->show_message_ = [](const std::string &text) {
            std::fprintf(stderr, "%s\n", text.c_str());
        };
    Host &host = session->host_;
    host.SetEnvelope(options.envelope);
    host.SetThreads(options.threads);
    host.SetThreadRunner(options.thread_runner);
    // Runs after the host has its options, so it can change them, and before any call to the
    // effect.
    if (options.prepare)
        options.prepare(host);

    // Loaded before the first call, so the texts are in place when the effect declares its
    // parameters.
    if (!options.strings_path.empty() && !host.LoadLocalizationFile(options.strings_path, failure))
        return nullptr;
    // A given entry point wins over the path. Otherwise plugin_ keeps the loaded plug-in for as
    // long as the session may call into it.
    if (options.entry != nullptr) {
        session->entry_ = options.entry;
    } else {
        session->plugin_ = Plugin::Load(options.plugin_path, failure);
        if (session->plugin_ == nullptr)
            return nullptr;
        session->entry_ = session->plugin_->entry();
    }

    CallContext context = host.MakeContext();
    CallResult result = session->FreshResult();
    if (!session->Call(SelectorGlobalSetup, "global setup", &context, &result, nullptr, nullptr,
                       failure))
        return nullptr;
    // Set only after success: a failed global setup is not followed by a release, while any later
    // failure in this function is.
    session->set_up_ = true;
    session->global_data_ = result.global_data;
    session->version_ = result.version;
    // The show-message flag speaks of this one result, not of what the effect can do, so it is not
    // kept.
    session->capability_flags_ = result.flags & ~static_cast<uint32_t>(OutFlagShowMessage);

    context = host.MakeContext();
    context.global_data = session->global_data_;
    result = session->FreshResult();
    // The declarations gather in the host during the call; clearing first makes sure that the list
    // read afterwards comes from this call alone.
    host.ClearParameters();
    if (!session->Call(SelectorParamsSetup, "parameter setup", &context, &result, nullptr, nullptr,
                       failure))
        return nullptr;
    session->params_ = host.Parameters();
    // The reported count includes the input layer: an effect with five parameters has to report
    // six.
    if (result.param_count != static_cast<int32_t>(session->params_.size() + 1)) {
        *failure = {FailureKind::Effect,
                    "parameter setup declared " + std::to_string(session->params_.size()) +
                        " parameters but reported a count of " +
                        std::to_string(result.param_count) + " (the input layer included)"};
        return nullptr;
    }
    session->flag_params_ = session->params_;
    if (!options.strings_path.empty()) {
        // Flags are named after the effect's own names, whatever a strings
        // file shows instead: the same declarations, set up once more
        // without it, give them.
        SessionOptions plain = options;
        // An empty path also ends the recursion, as the inner Open then skips this block.
        plain.strings_path.clear();
        // Silenced because the effect has already had its setup messages shown once.
        plain.show_message = [](const std::string &) {};
        Failure ignored;
        auto untranslated = Open(plain, &ignored);
        // A failure of the second setup is not fatal: the names from the first one stay. The sizes
        // must match because flag_params_ is paired with params_ by position.
        if (untranslated != nullptr && untranslated->params_.size() == session->params_.size()) {
            session->flag_params_ = untranslated->params_;
            for (ParamRecord &decl : session->flag_params_) {
                if (decl.type != ParamTypePopup || decl.u.popup.choices == nullptr)
                    continue;
                // The other session ends with this block, so the choice texts are copied into this
                // one. The declaration keeps a bare pointer to the copy, so own_texts_ must not
                // move or drop its strings while flag_params_ is in use.
                session->own_texts_.emplace_back(decl.u.popup.choices);
                decl.u.popup.choices = session->own_texts_.back().c_str();
            }
        }
    }
    return session;
}

Session::~Session()
{
    // A session whose Open failed before or during global setup has nothing to release.
    if (!set_up_ || entry_ == nullptr)
        return;
    CallContext context = host_.MakeContext();
    context.global_data = global_data_;
    CallResult result = FreshResult();
    // Release looks at no result; there is nothing to do about a code here.
    const Host::Scope scope(&host_);
    (void)entry_(SelectorGlobalRelease, &context, &result, nullptr, nullptr);
}

// Starts each call from zeroed fields, so no flag or message of an earlier call is read again, but
// carries the global data along.
CallResult Session::FreshResult() const
{
    CallResult result{};
    result.global_data = global_data_;
    return result;
}

// Makes one call to the effect and sorts out its answer. On a non-zero code the message joins the
// Failure's text on one line; on success it is shown through show_message_ with its line breaks.
// Either way it counts only if the effect set the show flag and wrote some text.
bool Session::Call(Selector selector, const char *what, CallContext *context, CallResult *result,
                   ParamList params, ImageBuffer *output, Failure *failure)
{
    const Host::Scope scope(&host_);
    const int32_t code = entry_(selector, context, result, params, output);
    // Ends the text even if the effect filled the whole array, before anything reads it.
    result->message[MessageSize - 1] = '\0';
    const bool show = (result->flags & OutFlagShowMessage) != 0 && result->message[0] != '\0';
    if (code != ErrNone) {
        std::string text =
            std::string("the effect's ") + what + " failed with code " + std::to_string(code);
        if (show)
            text += ": " + OneLine(DisplayText(MessageOf(*result)));
        // The interface's own code for a frame past its limit.
        const FailureKind kind =
            code == ErrBufferLimit ? FailureKind::TooLarge : FailureKind::Effect;
        *failure = {kind, text, {}, code};
        return false;
    }
    if (show)
        show_message_(DisplayText(MessageOf(*result)));
    return true;
}

// Returns the message as the effect wrote it, marks included, whether or not the show flag is set;
// a caller that displays it can use DisplayText.
bool Session::About(std::string *text, Failure *failure)
{
    CallContext context = host_.MakeContext();
    context.global_data = global_data_;
    CallResult result = FreshResult();
    if (!Call(SelectorAbout, "about", &context, &result, nullptr, nullptr, failure))
        return false;
    *text = MessageOf(result);
    return true;
}

std::vector<ParamRecord>
Session::MakeParamRecords(const ImageBuffer &layer,
                          const std::vector<std::optional<ParamValue>> &values, int32_t full_width,
                          int32_t full_height, Ratio scale_ratio) const
{
    // Record 0 is the input layer, so parameter i takes its declaration from params_[i - 1] and
    // its value from values[i].
    std::vector<ParamRecord> records(params_.size() + 1);
    records[0] = ParamRecord{};
    records[0].type = ParamTypeLayer;
    records[0].u.layer = layer;
    // Points are given in pixels of the full-size layer, and this brings them to the layer the
    // effect gets: x = 320 at a scale of 1/2 becomes 160.
    const double scale =
        static_cast<double>(scale_ratio.num) / static_cast<double>(scale_ratio.den);
    for (std::size_t i = 1; i < records.size(); ++i) {
        ParamRecord &record = records[i];
        record = params_[i - 1];
        // The list of values may be shorter than the parameters; a missing or empty entry means
        // the declared default.
        const std::optional<ParamValue> *given = i < values.size() ? &values[i] : nullptr;
        const bool has = given != nullptr && given->has_value();
        switch (record.type) {
        case ParamTypeSlider:
            record.u.slider.value = has ? (*given)->value : record.u.slider.dflt;
            break;
        case ParamTypeAngle:
            record.u.angle.value = has ? (*given)->value : record.u.angle.dflt;
            break;
        case ParamTypePopup:
            record.u.popup.value = has ? (*given)->choice : record.u.popup.dflt;
            break;
        case ParamTypePoint:
            // The default is taken from the full size and not from the downsampled layer, whose
            // size is rounded up: 50% of 1919 at a scale of 1/2 is 479.75, while half of the
            // 960-pixel layer would be 480.
            if (has) {
                record.u.point.x_value = NearestFixed(static_cast<double>((*given)->x) * scale);
                record.u.point.y_value = NearestFixed(static_cast<double>((*given)->y) * scale);
            } else {
                // The declared default is a percentage of the layer.
                record.u.point.x_value = NearestFixed(
                    static_cast<double>(record.u.point.x_default) * 0.01 * full_width * scale);
                record.u.point.y_value = NearestFixed(
                    static_cast<double>(record.u.point.y_default) * 0.01 * full_height * scale);
            }
            break;
        default:
            break;
        }
    }
    return records;
}

// Fills in what frame setup and render have in common. The output origin is not known yet;
// RenderWindow sets it between the two calls.
CallContext Session::FrameContext(const WindowRequest &request)
{
    CallContext context = host_.MakeContext();
    context.current_time = request.time;
    context.time_scale = request.time_scale;
    context.downsample_x = request.scale;
    context.downsample_y = request.scale;
    context.pixel_aspect_ratio = request.pixel_aspect;
    context.global_data = global_data_;
    return context;
}

namespace {

// The request's own values, checked before any call.
bool UsableRequest(const WindowRequest &request, Failure *failure)
{
    const ImageBuffer *layer = request.layer;
    // Zero denominators are refused here because MakeParamRecords divides by the scale's.
    if (layer == nullptr || layer->width < 1 || layer->height < 1 || request.full_width < 1 ||
        request.full_height < 1 || request.scale.num <= 0 || request.scale.den == 0 ||
        request.time_scale == 0 || request.pixel_aspect.num <= 0 || request.pixel_aspect.den == 0) {
        *failure = {FailureKind::Usage,
                    "invalid layer size, downsample, time scale or pixel aspect"};
        return false;
    }
    return true;
}

// The pointers lead into `records`, which must stay alive and unresized while the list is in use.
std::vector<ParamRecord *> ListOf(std::vector<ParamRecord> &records)
{
    std::vector<ParamRecord *> list;
    for (ParamRecord &record : records)
        list.push_back(&record);
    return list;
}

WindowRequest WindowRequestOf(const FrameRequest &request, const ImageBuffer &layer,
                              int32_t full_width, int32_t full_height)
{
    WindowRequest window;
    // Only the address is kept, so the layer has to outlive the request made from it.
    window.layer = &layer;
    window.full_width = full_width;
    window.full_height = full_height;
    // A downsample of N is a scale of 1/N. Both callers have refused values below 1, so the cast
    // cannot turn a negative number into a huge one.
    window.scale = Ratio{1, static_cast<uint32_t>(request.downsample)};
    window.time = request.time;
    window.time_scale = request.time_scale;
    window.pixel_aspect = request.pixel_aspect;
    window.values = request.values;
    return window;
}

}  // namespace

bool Session::SetUpFrame(const WindowRequest &request, std::vector<ParamRecord *> &list,
                         CallContext *context, FrameResult *geometry, Failure *failure)
{
    CallResult result = FreshResult();
    // The frame starts at the layer's size, so an effect that leaves width and height alone gets a
    // frame as large as its layer.
    result.width = request.layer->width;
    result.height = request.layer->height;
    if (!Call(SelectorFrameSetup, "frame setup", context, &result, list.data(), nullptr, failure))
        return false;
    // Checked before anything is computed from the origin: callers negate it and subtract it from
    // the frame size, which could overflow with values near the ends of int32_t.
    if (result.origin_x < -kMaxOrigin || result.origin_x > kMaxOrigin ||
        result.origin_y < -kMaxOrigin || result.origin_y > kMaxOrigin) {
        *failure = {FailureKind::Effect, "the effect's frame setup placed the layer at (" +
                                             std::to_string(result.origin_x) + ", " +
                                             std::to_string(result.origin_y) + ")"};
        return false;
    }
    // No frame larger than the images minihost holds: the effect refuses
    // larger ones itself, this guards against an effect that does not.
    if (result.width < 1 || result.height < 1 || result.width > kMaxInputSide ||
        result.height > kMaxInputSide) {
        *failure = {FailureKind::Effect, "the effect's frame setup asked for a frame of " +
                                             std::to_string(result.width) + " x " +
                                             std::to_string(result.height) + " pixels"};
        return false;
    }
    geometry->image = Image();
    geometry->origin_x = result.origin_x;
    geometry->origin_y = result.origin_y;
    geometry->frame_width = result.width;
    geometry->frame_height = result.height;
    return true;
}

bool Session::FrameGeometry(const WindowRequest &request, FrameResult *geometry, Failure *failure)
{
    if (!UsableRequest(request, failure))
        return false;
    std::vector<ParamRecord> records = MakeParamRecords(
        *request.layer, request.values, request.full_width, request.full_height, request.scale);
    std::vector<ParamRecord *> list = ListOf(records);
    CallContext context = FrameContext(request);
    return SetUpFrame(request, list, &context, geometry, failure);
}

bool Session::FrameGeometry(const FrameRequest &request, int32_t width, int32_t height,
                            FrameResult *geometry, Failure *failure)
{
    if (width < 1 || height < 1 || request.downsample < 1) {
        *failure = {FailureKind::Usage,
                    "invalid layer size, downsample, time scale or pixel aspect"};
        return false;
    }
    // There is no input image whose depth could stand in for 0, as RenderFrame has, so 8 is
    // assumed.
    const int depth = request.depth != 0 ? request.depth : 8;
    // Frame setup looks at the layer's size only; no pixels are needed.
    ImageBuffer layer{};
    layer.flags = depth == 16 ? ImageFlagDeep : 0;
    // Rounds up as Downscale does, 1919 at 2 giving 1918 / 2 + 1 = 960, but without a sum that
    // could overflow for large values.
    layer.width = (width - 1) / request.downsample + 1;
    layer.height = (height - 1) / request.downsample + 1;
    layer.extent_hint = PixelRect{0, 0, layer.width, layer.height};
    return FrameGeometry(WindowRequestOf(request, layer, width, height), geometry, failure);
}

// Renders any rectangle of the frame into a buffer the caller provides. Frame setup has to come
// first, as `target` needs the frame's size and origin to choose window and buffer. *geometry is
// written only on success and has no image; the pixels are in the target's buffer.
bool Session::RenderWindow(const WindowRequest &request, const WindowTarget &target,
                           FrameResult *geometry, Failure *failure)
{
    if (!UsableRequest(request, failure))
        return false;
    const bool deep = (request.layer->flags & ImageFlagDeep) != 0;
    if (deep && (capability_flags_ & OutFlagDeepColor) == 0) {
        *failure = {FailureKind::Usage, "the effect does not render 16-bit frames"};
        return false;
    }
    std::vector<ParamRecord> records = MakeParamRecords(
        *request.layer, request.values, request.full_width, request.full_height, request.scale);
    std::vector<ParamRecord *> list = ListOf(records);
    CallContext context = FrameContext(request);

    // Counted before the calls, so that handles the effect holds from its setup or earlier frames
    // are not blamed on this one.
    const std::size_t handles_before = host_.LiveHandles();
    const std::size_t locked_before = host_.LockedHandles();
    const std::size_t misuse_before = host_.HandleMisuse();
    FrameResult frame;
    if (!SetUpFrame(request, list, &context, &frame, failure))
        return false;

    PixelRect window{};
    // The window is in layer pixels, with 0,0 at the layer's top-left corner, so its left and top
    // may be negative. A null buffer means that the target refused and has filled in the failure.
    ImageBuffer *output = target(frame, &window, failure);
    if (output == nullptr)
        return false;
    const std::size_t pixel = deep ? sizeof(Pixel16) : sizeof(Pixel8);
    // The 64-bit sums keep the target's window edges from overflowing. The test on row_bytes also
    // refuses negative strides.
    if (int64_t{window.right} - window.left != output->width ||
        int64_t{window.bottom} - window.top != output->height || output->width < 1 ||
        output->height < 1 || output->data == nullptr ||
        output->row_bytes < int64_t{output->width} * static_cast<int64_t>(pixel)) {
        *failure = {FailureKind::Usage, "the output buffer does not hold the window"};
        return false;
    }
    // The part of the window inside the frame is rendered; the rest is
    // transparent. Rendered alone, the part is the frame's own pixels: each
    // output pixel lies over the layer pixel at its place less the origin.
    const PixelRect frame_rect{-frame.origin_x, -frame.origin_y, frame.frame_width - frame.origin_x,
                               frame.frame_height - frame.origin_y};
    // With the origin at 10,5 and a frame of 120 x 90, frame_rect runs from -10,-5 to 110,85, and
    // a window of 0,0 to 100,80 lies inside it whole. Where the two do not overlap, left or top
    // comes out at or past right or bottom, which the next line tests.
    const PixelRect part{
        std::max(window.left, frame_rect.left), std::max(window.top, frame_rect.top),
        std::min(window.right, frame_rect.right), std::min(window.bottom, frame_rect.bottom)};
    const bool inside = part.left < part.right && part.top < part.bottom;
    const auto row = [&](int32_t y) {
        return static_cast<uint8_t *>(output->data) +
               static_cast<std::ptrdiff_t>(y) * output->row_bytes;
    };
    for (int32_t y = 0; y < output->height; ++y) {
        const int32_t at = window.top + y;
        // `inside` is tested first: without an overlap the edges of `part` may be the wrong way
        // round and cannot be used for the margins below.
        if (!inside || at < part.top || at >= part.bottom) {
            std::memset(row(y), 0, static_cast<std::size_t>(output->width) * pixel);
            continue;
        }
        // Only the margins left and right of the part are cleared; its own pixels are left for the
        // render call to write. For a window of -20 to 130 and a part of -10 to 110 that is 10
        // pixels on the left and 20 on the right.
        std::memset(row(y), 0, static_cast<std::size_t>(part.left - window.left) * pixel);
        std::memset(row(y) + static_cast<std::size_t>(part.right - window.left) * pixel, 0,
                    static_cast<std::size_t>(window.right - part.right) * pixel);
    }
    if (inside) {
        ImageBuffer buffer{};
        buffer.flags = deep ? ImageFlagDeep : 0;
        buffer.width = part.right - part.left;
        buffer.height = part.bottom - part.top;
        // The buffer is a view into the larger output, so it steps by the output's rows and not by
        // its own width.
        buffer.row_bytes = output->row_bytes;
        buffer.data =
            row(part.top - window.top) + static_cast<std::size_t>(part.left - window.left) * pixel;
        buffer.extent_hint = part;
        // The origin now refers to the part and not to the frame. When the part is the whole
        // frame, left is -origin_x and this gives back the origin from frame setup. Context, host
        // and result must all carry the same values.
        context.output_origin_x = -part.left;
        context.output_origin_y = -part.top;
        host_.SetOutputOrigin(-part.left, -part.top);

        CallResult render_result = FreshResult();
        render_result.width = buffer.width;
        render_result.height = buffer.height;
        render_result.origin_x = -part.left;
        render_result.origin_y = -part.top;
        if (!Call(SelectorRender, "render", &context, &render_result, list.data(), &buffer,
                  failure))
            return false;
    }

    // The frame is fine, but an effect that breaks the handle rules would
    // run out of memory over a long clip: say so.
    const std::size_t handles_after = host_.LiveHandles();
    // Compared before subtracting, as the counts are unsigned and an effect may also have freed
    // older handles. These warnings do not fail the call.
    if (handles_after > handles_before)
        show_message_("warning: the effect left " + std::to_string(handles_after - handles_before) +
                      " memory handles behind");
    const std::size_t locked_after = host_.LockedHandles();
    if (locked_after > locked_before)
        show_message_("warning: the effect left " + std::to_string(locked_after - locked_before) +
                      " memory handles locked");
    const std::size_t misuse_after = host_.HandleMisuse();
    if (misuse_after > misuse_before)
        show_message_("warning: the effect made " + std::to_string(misuse_after - misuse_before) +
                      " calls on handles or tables it did not hold");
    *geometry = std::move(frame);
    return true;
}

bool Session::RenderFrame(const FrameRequest &request, FrameResult *frame, Failure *failure)
{
    if (request.input == nullptr || request.input->empty()) {
        *failure = {FailureKind::Input, "no input image"};
        return false;
    }
    // Depth 0 means the input's own depth.
    const int depth = request.depth != 0 ? request.depth : request.input->depth();
    if (depth != 8 && depth != 16) {
        *failure = {FailureKind::Usage, "the depth must be 8 or 16, not " + std::to_string(depth)};
        return false;
    }
    // RenderWindow makes the same check for its direct callers; made here, it spares converting an
    // input that cannot be used.
    if (depth == 16 && (capability_flags_ & OutFlagDeepColor) == 0) {
        *failure = {FailureKind::Usage, "the effect does not render 16-bit frames"};
        return false;
    }
    if (request.downsample < 1 || request.time_scale == 0 || request.pixel_aspect.num <= 0 ||
        request.pixel_aspect.den == 0) {
        *failure = {FailureKind::Usage, "invalid downsample, time scale or pixel aspect"};
        return false;
    }

    // The input serves as the layer as it is when depth and scale match.
    Image converted;
    // Avoids a copy in the common case. `converted` is declared outside the try block because the
    // layer is read until RenderWindow returns.
    const Image *layer_image = request.input;
    try {
        if (layer_image->depth() != depth || request.downsample > 1) {
            converted = LayerAt(*request.input, depth, request.downsample);
            layer_image = &converted;
        }
    } catch (const std::bad_alloc &) {
        *failure = {FailureKind::Input, "not enough memory for the input layer"};
        return false;
    }
    const Image &layer = *layer_image;

    // The whole frame, or with keep_size only the layer's own rectangle of
    // it: the rest is never rendered.
    Image output;
    // Called by RenderWindow once the frame's geometry is known, which is the earliest that the
    // output can be allocated. Memory running out becomes a failure and a null buffer instead of
    // an exception passing through RenderWindow.
    const auto target = [&](const FrameResult &geometry, PixelRect *window,
                            Failure *refused) -> ImageBuffer * {
        *window = request.keep_size ? PixelRect{0, 0, layer.width(), layer.height()}
                                    : PixelRect{-geometry.origin_x, -geometry.origin_y,
                                                geometry.frame_width - geometry.origin_x,
                                                geometry.frame_height - geometry.origin_y};
        const int32_t width = window->right - window->left;
        const int32_t height = window->bottom - window->top;
        try {
            // A buffer from an earlier frame is taken over only if size and depth match exactly.
            // It is moved out, so the caller's image no longer holds it, even if the render fails
            // later.
            if (request.reuse != nullptr && request.reuse->width() == width &&
                request.reuse->height() == height && request.reuse->depth() == depth)
                output = std::move(*request.reuse);
            else
                output = Image(width, height, depth);
        } catch (const std::bad_alloc &) {
            *refused = {FailureKind::Effect, "not enough memory for a frame of " +
                                                 std::to_string(geometry.frame_width) + " x " +
                                                 std::to_string(geometry.frame_height) + " pixels"};
            return nullptr;
        }
        // Points into `output`, which lives in the enclosing function and must not be reassigned
        // until the render is done.
        return &output.buffer();
    };
    // The full size is that of the input before downsampling, as given points and default
    // positions are measured on it.
    if (!RenderWindow(WindowRequestOf(request, layer.buffer(), request.input->width(),
                                      request.input->height()),
                      target, frame, failure))
        return false;
    // With keep_size the image begins at the layer's own corner and needs no offset. Otherwise it
    // begins at minus the origin: an origin of 10,5 puts its first pixel at -10,-5.
    if (!request.keep_size) {
        // The frame's top-left in the layer's pixels.
        output.buffer().extent_hint =
            PixelRect{-frame->origin_x, -frame->origin_y, frame->frame_width - frame->origin_x,
                      frame->frame_height - frame->origin_y};
        output.set_offset(-frame->origin_x, -frame->origin_y);
    }
    // Has to follow RenderWindow, which replaces the whole of *frame with a geometry whose image
    // is empty.
    frame->image = std::move(output);
    // The effect moves pixels and leaves colours as they are: the frame is
    // to be read as the input was.
    frame->image.set_color_info(request.input->color_info());
    return true;
}

}  // namespace minihost
