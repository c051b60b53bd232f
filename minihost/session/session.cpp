#include "minihost/session/session.h"

#include <cmath>
#include <cstdio>
#include <new>

namespace minihost {

namespace {

// The largest frame side minihost allocates; the effect refuses larger ones
// itself, this guards against an effect that does not.
constexpr int32_t kMaxFrameSide = 30000;
// An origin farther out than this cannot place the layer in any such frame.
constexpr int32_t kMaxOrigin = 1 << 24;

void ReplaceAll(std::string *text, const std::string &from, const std::string &to)
{
    std::size_t at = 0;
    while ((at = text->find(from, at)) != std::string::npos) {
        text->replace(at, from.size(), to);
        at += to.size();
    }
}

std::string MessageOf(const CallResult &result)
{
    const char *message = result.message;
    std::size_t n = 0;
    while (n < MessageSize && message[n] != '\0')
        ++n;
    return std::string(message, n);
}

template <typename Pixel, typename Row>
void BoxFilter(const Image &src, Image *dst, int32_t factor, Row row)
{
    for (int32_t y = 0; y < dst->height(); ++y) {
        Pixel *out = row(*dst, y);
        const int32_t y0 = y * factor;
        const int32_t y1 = std::min(y0 + factor, src.height());
        for (int32_t x = 0; x < dst->width(); ++x) {
            const int32_t x0 = x * factor;
            const int32_t x1 = std::min(x0 + factor, src.width());
            uint64_t a = 0, r = 0, g = 0, b = 0;
            for (int32_t sy = y0; sy < y1; ++sy) {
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
            out[x].alpha = static_cast<Channel>((a + count / 2) / count);
            out[x].red = static_cast<Channel>((r + count / 2) / count);
            out[x].green = static_cast<Channel>((g + count / 2) / count);
            out[x].blue = static_cast<Channel>((b + count / 2) / count);
        }
    }
}

}  // namespace

Fixed ToFixed(double value)
{
    const double rounded = std::round(value);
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
    const int32_t width = (image.width() + factor - 1) / factor;
    const int32_t height = (image.height() + factor - 1) / factor;
    Image scaled(width, height, image.depth());
    if (image.depth() == 16)
        BoxFilter<Pixel16>(image, &scaled, factor,
                           [](Image &im, int32_t y) { return im.row16(y); });
    else
        BoxFilter<Pixel8>(image, &scaled, factor,
                          [](Image &im, int32_t y) { return im.row8(y); });
    return scaled;
}

std::unique_ptr<Session> Session::Open(const SessionOptions &options, Failure *failure)
{
    std::unique_ptr<Session> session(new Session());
    session->show_message_ = options.show_message;
    if (!session->show_message_)
        session->show_message_ = [](const std::string &text) {
            std::fprintf(stderr, "%s\n", text.c_str());
        };
    Host &host = session->host_;
    host.SetEnvelope(options.envelope);
    host.SetThreads(options.threads);
    if (options.prepare)
        options.prepare(host);

    std::string error;
    if (!options.strings_path.empty() && !host.LoadLocalizationFile(options.strings_path, &error)) {
        *failure = {FailureKind::Input, error};
        return nullptr;
    }
    if (options.entry != nullptr) {
        session->entry_ = options.entry;
    } else {
        session->plugin_ = Plugin::Load(options.plugin_path, &error);
        if (session->plugin_ == nullptr) {
            *failure = {FailureKind::Plugin, error};
            return nullptr;
        }
        session->entry_ = session->plugin_->entry();
    }

    CallContext context = host.MakeContext();
    CallResult result = session->FreshResult();
    if (!session->Call(SelectorGlobalSetup, "global setup", &context, &result, nullptr, nullptr,
                       failure))
        return nullptr;
    session->set_up_ = true;
    session->global_data_ = result.global_data;
    session->version_ = result.version;
    session->capability_flags_ = result.flags & ~static_cast<uint32_t>(OutFlagShowMessage);

    context = host.MakeContext();
    context.global_data = session->global_data_;
    result = session->FreshResult();
    host.ClearParameters();
    if (!session->Call(SelectorParamsSetup, "parameter setup", &context, &result, nullptr, nullptr,
                       failure))
        return nullptr;
    session->params_ = host.Parameters();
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
        plain.strings_path.clear();
        plain.show_message = [](const std::string &) {};
        Failure ignored;
        auto untranslated = Open(plain, &ignored);
        if (untranslated != nullptr &&
            untranslated->params_.size() == session->params_.size()) {
            session->flag_params_ = untranslated->params_;
            for (ParamRecord &decl : session->flag_params_) {
                if (decl.type != ParamTypePopup || decl.u.popup.choices == nullptr)
                    continue;
                session->own_texts_.emplace_back(decl.u.popup.choices);
                decl.u.popup.choices = session->own_texts_.back().c_str();
            }
        }
    }
    return session;
}

Session::~Session()
{
    if (!set_up_ || entry_ == nullptr)
        return;
    CallContext context = host_.MakeContext();
    context.global_data = global_data_;
    CallResult result = FreshResult();
    // Release looks at no result; there is nothing to do about a code here.
    const Host::Scope scope(&host_);
    (void)entry_(SelectorGlobalRelease, &context, &result, nullptr, nullptr);
}

CallResult Session::FreshResult() const
{
    CallResult result{};
    result.global_data = global_data_;
    return result;
}

bool Session::Call(Selector selector, const char *what, CallContext *context, CallResult *result,
                   ParamList params, ImageBuffer *output, Failure *failure)
{
    const Host::Scope scope(&host_);
    const int32_t code = entry_(selector, context, result, params, output);
    result->message[MessageSize - 1] = '\0';
    const bool show = (result->flags & OutFlagShowMessage) != 0 && result->message[0] != '\0';
    if (code != ErrNone) {
        std::string text = std::string("the effect's ") + what + " failed with code " +
                           std::to_string(code);
        if (show)
            text += ": " + OneLine(DisplayText(MessageOf(*result)));
        *failure = {FailureKind::Effect, text, code};
        return false;
    }
    if (show)
        show_message_(DisplayText(MessageOf(*result)));
    return true;
}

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

std::vector<ParamRecord> Session::MakeParamRecords(
    const ImageBuffer &layer, const std::vector<std::optional<ParamValue>> &values,
    int32_t full_width, int32_t full_height, int32_t downsample) const
{
    std::vector<ParamRecord> records(params_.size() + 1);
    records[0] = ParamRecord{};
    records[0].type = ParamTypeLayer;
    records[0].u.layer = layer;
    const double scale = 1.0 / static_cast<double>(downsample);
    for (std::size_t i = 1; i < records.size(); ++i) {
        ParamRecord &record = records[i];
        record = params_[i - 1];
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
            if (has) {
                record.u.point.x_value = ToFixed(static_cast<double>((*given)->x) * scale);
                record.u.point.y_value = ToFixed(static_cast<double>((*given)->y) * scale);
            } else {
                // The declared default is a percentage of the layer.
                record.u.point.x_value = ToFixed(static_cast<double>(record.u.point.x_default) *
                                                 0.01 * full_width * scale);
                record.u.point.y_value = ToFixed(static_cast<double>(record.u.point.y_default) *
                                                 0.01 * full_height * scale);
            }
            break;
        default:
            break;
        }
    }
    return records;
}

CallContext Session::FrameContext(const FrameRequest &request)
{
    CallContext context = host_.MakeContext();
    context.current_time = request.time;
    context.time_scale = request.time_scale;
    context.downsample_x = Ratio{1, static_cast<uint32_t>(request.downsample)};
    context.downsample_y = context.downsample_x;
    context.pixel_aspect_ratio = request.pixel_aspect;
    context.global_data = global_data_;
    return context;
}

bool Session::FrameGeometry(const FrameRequest &request, int32_t width, int32_t height,
                            FrameResult *geometry, Failure *failure)
{
    if (width < 1 || height < 1 || request.downsample < 1 || request.time_scale == 0 ||
        request.pixel_aspect.num <= 0 || request.pixel_aspect.den == 0) {
        *failure = {FailureKind::Usage, "invalid layer size, downsample, time scale or pixel aspect"};
        return false;
    }
    const int depth = request.depth != 0 ? request.depth : 8;
    // Frame setup looks at the layer's size only; no pixels are needed.
    ImageBuffer layer{};
    layer.flags = depth == 16 ? ImageFlagDeep : 0;
    layer.width = (width - 1) / request.downsample + 1;
    layer.height = (height - 1) / request.downsample + 1;
    layer.extent_hint = PixelRect{0, 0, layer.width, layer.height};
    std::vector<ParamRecord> records =
        MakeParamRecords(layer, request.values, width, height, request.downsample);
    std::vector<ParamRecord *> list;
    for (ParamRecord &record : records)
        list.push_back(&record);

    CallContext context = FrameContext(request);
    CallResult result = FreshResult();
    result.width = layer.width;
    result.height = layer.height;
    if (!Call(SelectorFrameSetup, "frame setup", &context, &result, list.data(), nullptr, failure))
        return false;
    if (result.origin_x < -kMaxOrigin || result.origin_x > kMaxOrigin ||
        result.origin_y < -kMaxOrigin || result.origin_y > kMaxOrigin ||
        result.width < 1 || result.height < 1 || result.width > kMaxFrameSide ||
        result.height > kMaxFrameSide) {
        *failure = {FailureKind::Effect, "the effect's frame setup asked for a frame of " +
                                             std::to_string(result.width) + " x " +
                                             std::to_string(result.height) + " pixels at (" +
                                             std::to_string(result.origin_x) + ", " +
                                             std::to_string(result.origin_y) + ")"};
        return false;
    }
    geometry->image = Image();
    geometry->origin_x = result.origin_x;
    geometry->origin_y = result.origin_y;
    geometry->frame_width = result.width;
    geometry->frame_height = result.height;
    return true;
}

bool Session::RenderFrame(const FrameRequest &request, FrameResult *frame, Failure *failure)
{
    if (request.input == nullptr || request.input->empty()) {
        *failure = {FailureKind::Input, "no input image"};
        return false;
    }
    const int depth = request.depth != 0 ? request.depth : request.input->depth();
    if (depth != 8 && depth != 16) {
        *failure = {FailureKind::Usage, "the depth must be 8 or 16, not " + std::to_string(depth)};
        return false;
    }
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
    const Image *layer_image = request.input;
    const Image *given = request.layer;
    if (given != nullptr && given->depth() == depth &&
        given->width() == (request.input->width() - 1) / request.downsample + 1 &&
        given->height() == (request.input->height() - 1) / request.downsample + 1)
        layer_image = given;
    try {
        if (layer_image == given) {
            // the caller's copy at this depth and scale
        } else if (layer_image->depth() != depth) {
            converted = ConvertDepth(*layer_image, depth);
            layer_image = &converted;
        }
        if (layer_image != given && request.downsample > 1) {
            converted = Downscale(*layer_image, request.downsample);
            layer_image = &converted;
        }
    } catch (const std::bad_alloc &) {
        *failure = {FailureKind::Input, "not enough memory for the input layer"};
        return false;
    }
    const Image &layer = *layer_image;

    std::vector<ParamRecord> records =
        MakeParamRecords(layer.buffer(), request.values, request.input->width(),
                         request.input->height(), request.downsample);
    std::vector<ParamRecord *> list;
    for (ParamRecord &record : records)
        list.push_back(&record);

    CallContext context = FrameContext(request);

    const std::size_t handles_before = host_.LiveHandles();
    const std::size_t locked_before = host_.LockedHandles();
    const std::size_t misuse_before = host_.HandleMisuse();
    CallResult result = FreshResult();
    result.width = layer.width();
    result.height = layer.height();
    if (!Call(SelectorFrameSetup, "frame setup", &context, &result, list.data(), nullptr, failure))
        return false;

    const int32_t width = result.width;
    const int32_t height = result.height;
    const int32_t origin_x = result.origin_x;
    const int32_t origin_y = result.origin_y;
    if (origin_x < -kMaxOrigin || origin_x > kMaxOrigin || origin_y < -kMaxOrigin ||
        origin_y > kMaxOrigin) {
        *failure = {FailureKind::Effect, "the effect's frame setup placed the layer at (" +
                                             std::to_string(origin_x) + ", " +
                                             std::to_string(origin_y) + ")"};
        return false;
    }
    if (width < 1 || height < 1 || width > kMaxFrameSide || height > kMaxFrameSide) {
        *failure = {FailureKind::Effect, "the effect's frame setup asked for a frame of " +
                                             std::to_string(width) + " x " +
                                             std::to_string(height) + " pixels"};
        return false;
    }

    // The part asked for, in the frame's pixels: rendered alone where it lies
    // inside the frame, the whole frame cut down otherwise (a keep-size
    // rectangle past the frame's edge is transparent there, not rendered).
    const PixelRect view = request.keep_size
                               ? PixelRect{origin_x, origin_y, origin_x + layer.width(),
                                           origin_y + layer.height()}
                               : PixelRect{0, 0, width, height};
    const PixelRect &asked = request.part;
    PixelRect cut = view;
    if (asked.right > asked.left && asked.bottom > asked.top) {
        const int64_t view_w = int64_t{view.right} - view.left;
        const int64_t view_h = int64_t{view.bottom} - view.top;
        if (asked.left < 0 || asked.top < 0 || asked.right > view_w || asked.bottom > view_h) {
            *failure = {FailureKind::Usage, "the part " + std::to_string(asked.left) + ", " +
                                                std::to_string(asked.top) + " to " +
                                                std::to_string(asked.right) + ", " +
                                                std::to_string(asked.bottom) +
                                                " lies outside the frame"};
            return false;
        }
        cut = PixelRect{view.left + asked.left, view.top + asked.top, view.left + asked.right,
                        view.top + asked.bottom};
    }
    const bool inside = cut.left >= 0 && cut.top >= 0 && cut.right <= width && cut.bottom <= height;
    // A part inside the frame is a frame of its own whose origin is moved by
    // the part's corner: every output pixel keeps its place over the layer,
    // so the effect computes for it what it computes in the whole frame.
    const PixelRect drawn = inside ? cut : PixelRect{0, 0, width, height};
    const int32_t drawn_w = drawn.right - drawn.left, drawn_h = drawn.bottom - drawn.top;
    const int32_t drawn_x = origin_x - drawn.left, drawn_y = origin_y - drawn.top;

    Image output;
    try {
        output = Image(drawn_w, drawn_h, depth);
    } catch (const std::bad_alloc &) {
        *failure = {FailureKind::Effect, "not enough memory for a frame of " +
                                             std::to_string(drawn_w) + " x " +
                                             std::to_string(drawn_h) + " pixels"};
        return false;
    }
    ImageBuffer &buffer = output.buffer();
    if (depth == 16)
        buffer.flags |= ImageFlagDeep;
    else
        buffer.flags &= ~ImageFlagDeep;
    // The whole of what is drawn, in layer coordinates.
    buffer.extent_hint =
        PixelRect{-drawn_x, -drawn_y, drawn_w - drawn_x, drawn_h - drawn_y};
    context.output_origin_x = drawn_x;
    context.output_origin_y = drawn_y;
    host_.SetOutputOrigin(drawn_x, drawn_y);

    CallResult render_result = FreshResult();
    render_result.width = drawn_w;
    render_result.height = drawn_h;
    render_result.origin_x = drawn_x;
    render_result.origin_y = drawn_y;
    if (!Call(SelectorRender, "render", &context, &render_result, list.data(), &buffer, failure))
        return false;

    // The frame is fine, but an effect that breaks the handle rules would
    // run out of memory over a long clip: say so.
    const std::size_t handles_after = host_.LiveHandles();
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

    frame->origin_x = origin_x;
    frame->origin_y = origin_y;
    frame->frame_width = width;
    frame->frame_height = height;
    // What was drawn, its top-left in the layer's pixels; --keep-size's crop
    // moves it back to (0, 0), a part by the part's corner.
    output.set_offset(-drawn_x, -drawn_y);
    if (inside) {
        frame->image = std::move(output);  // drawn is the part
    } else {
        const PixelRect own{cut.left - drawn.left, cut.top - drawn.top, cut.right - drawn.left,
                            cut.bottom - drawn.top};
        frame->image = Crop(output, own);
    }
    // The effect moves pixels and leaves colours as they are: the frame is
    // to be read as the input was.
    frame->image.set_color_info(request.input->color_info());
    return true;
}

}  // namespace minihost
