#include "ofx/instance.h"

#include <cmath>
#include <cstring>
#include <vector>

#include "ofx/frame_place.h"
#include "ofx/params.h"

namespace ondula_ofx {

namespace {

namespace kit = minihost::kit;
using kit::YUpRect;
using minihost::Failure;
using minihost::FrameResult;

kit::Sample SampleOf(const std::string &depth)
{
    if (depth == kOfxBitDepthByte)
        return kit::Sample::U8;
    if (depth == kOfxBitDepthShort)
        return kit::Sample::U16;
    if (depth == kOfxBitDepthFloat)
        return kit::Sample::F32;
    throw OfxError{kOfxStatErrImageFormat, "an image of pixel depth " + depth};
}

// Straight where the host says so; premultiplied otherwise (an opaque
// image's alpha is 1 throughout, which both read alike).
kit::Alpha AlphaOf(const std::string &premultiplication)
{
    return premultiplication == kOfxImageUnPreMultiplied ? kit::Alpha::Straight
                                                         : kit::Alpha::Premultiplied;
}

// An image the host lent for the action, given back when this goes.
class LentImage {
public:
    LentImage(OfxImageClipHandle clip, OfxTime time, kit::Alpha alpha)
    {
        Check(Host().effect->clipGetImage(clip, time, nullptr, &handle_), "an image");
        if (handle_ == nullptr)
            throw OfxError{kOfxStatFailed, "the host gave no image"};
        const Props props(handle_);
        data = props.Pointer(kOfxImagePropData);
        bounds = FromOfx(props.RectI(kOfxImagePropBounds));
        row_bytes = props.Int(kOfxImagePropRowBytes);
        layout = kit::PixelLayout{SampleOf(props.String(kOfxImageEffectPropPixelDepth)),
                                  kit::ChannelOrder::Rgba, alpha};
        if (props.String(kOfxImageEffectPropComponents) != kOfxImageComponentRGBA)
            throw OfxError{kOfxStatErrImageFormat, "an image that is not RGBA"};
        if (data == nullptr && !Empty(bounds))
            throw OfxError{kOfxStatFailed, "an image without pixels"};
    }
    ~LentImage() { (void)Host().effect->clipReleaseImage(handle_); }
    LentImage(const LentImage &) = delete;
    LentImage &operator=(const LentImage &) = delete;

    void *data = nullptr;
    YUpRect bounds{};
    int row_bytes = 0;
    kit::PixelLayout layout;

private:
    OfxPropertySetHandle handle_ = nullptr;
};

OfxPointD ScaleIn(const Props &in)
{
    return OfxPointD{in.Double(kOfxImageEffectPropRenderScale, 1.0, 0),
                     in.Double(kOfxImageEffectPropRenderScale, 1.0, 1)};
}

}  // namespace

struct Instance::Frame {
    OfxRectD rod{};  // the source's, canonical
    double par = 1;
    kit::Alpha alpha = kit::Alpha::Premultiplied;
    OfxPointD scale{1, 1};
    YUpRect layer{};  // the source's pixels at the scale
    kit::HostFrame host;
};

namespace {

// The work on the host's threads, through its multithread suite: it runs
// the function on as many threads as asked and returns when all are done.
struct Lent {
    void (*work)(void *);
    void *arg;
};

void RunLent(unsigned int, unsigned int, void *lent)
{
    const Lent *job = static_cast<const Lent *>(lent);
    job->work(job->arg);
}

}  // namespace

Instance::Instance(OfxImageEffectHandle handle)
    : handle_(handle), effect_(Learn()), renderer_(effect_->session.get())
{
    // A host that offers its threads gets the frame rendered on them, as
    // many as it has processors for; one that does not, on our own.
    const OfxMultiThreadSuiteV1 *threads = Host().thread;
    unsigned cpus = 0;
    if (threads != nullptr && threads->multiThread != nullptr &&
        threads->multiThreadNumCPUs != nullptr &&
        threads->multiThreadNumCPUs(&cpus) == kOfxStatOK && cpus > 0) {
        minihost::Host &host = effect_->session->host();
        host.SetThreads(cpus);
        host.SetThreadRunner([threads](unsigned count, void (*work)(void *), void *arg) {
            Lent job{work, arg};
            return threads->multiThread(RunLent, count, &job) == kOfxStatOK;
        });
    }
    Check(Host().effect->clipGetHandle(handle, kOfxImageEffectSimpleSourceClipName, &source_,
                                       nullptr),
          "the source clip");
    Check(Host().effect->clipGetHandle(handle, kOfxImageEffectOutputClipName, &output_, nullptr),
          "the output clip");
}

Instance::~Instance() = default;

Instance::Frame Instance::FrameAt(OfxTime time, OfxPointD scale) const
{
    Frame frame;
    frame.scale = scale;
    Check(Host().effect->clipGetRegionOfDefinition(source_, time, &frame.rod),
          "the source's region of definition");
    const Props source = ClipProps(source_);
    frame.par = source.Double(kOfxImagePropPixelAspectRatio, 1.0, 0);
    if (!(frame.par > 0))
        frame.par = 1;
    frame.alpha =
        AlphaOf(source.String(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied));
    frame.layer = ToPixels(frame.rod, scale, frame.par);
    const YUpRect full = ToPixels(frame.rod, OfxPointD{1, 1}, frame.par);

    kit::HostFrame &host = frame.host;
    if (!ScaleOf(scale, &host.scale))
        throw OfxError{kOfxStatErrUnsupported, "a render scale that differs between x and y"};
    host.layer_width = frame.layer.x2 - frame.layer.x1;
    host.layer_height = frame.layer.y2 - frame.layer.y1;
    host.full_width = full.x2 - full.x1;
    host.full_height = full.y2 - full.y1;
    // The host's frame numbers at its rate: frame k at 24 fps is k/24 s,
    // exactly the command's --frame k --fps 24.
    double fps = ClipProps(output_).Double(kOfxImageEffectPropFrameRate, 0.0, 0);
    if (!(fps > 0))
        fps = EffectProps(handle_).Double(kOfxImageEffectPropFrameRate, 24.0, 0);
    if (!kit::TimeFromFrame(time, fps, &host.time))
        throw OfxError{kOfxStatFailed, "a time past what the effect can take"};
    host.pixel_aspect = AspectOf(frame.par);
    host.values = ValuesAt(handle_, effect_->table, time,
                           kit::CanonicalLayer{frame.rod.x1, frame.rod.y2, frame.par});
    return frame;
}

OfxStatus Instance::RegionOfDefinition(const Props &in, const Props &out)
{
    const Frame frame = FrameAt(in.Double(kOfxPropTime), ScaleIn(in));
    if (frame.host.layer_width < 1 || frame.host.layer_height < 1)
        return kOfxStatReplyDefault;
    const std::lock_guard<std::mutex> lock(mutex_);
    PixelRect rect{};
    FrameResult geometry;
    Failure failure;
    // The frame's size does not depend on the depth.
    if (!RendererLocked().Frame(frame.host, 8, &rect, &geometry, &failure))
        return Fail(failure);
    const OfxRectD rod = ToCanonical(kit::ToYUp(rect, frame.layer), frame.scale, frame.par);
    out.Set(kOfxImageEffectPropRegionOfDefinition,
            std::vector<double>{rod.x1, rod.y1, rod.x2, rod.y2});
    return kOfxStatOK;
}

OfxStatus Instance::RegionsOfInterest(const Props &in, const Props &out)
{
    const Frame frame = FrameAt(in.Double(kOfxPropTime), ScaleIn(in));
    const OfxRectD asked = in.RectD(kOfxImageEffectPropRegionOfInterest);
    const PixelRect window = kit::FromYUp(ToPixels(asked, frame.scale, frame.par), frame.layer);
    const PixelRect reads =
        kit::RegionOfInterest(window, effect_->table, frame.host.values, frame.host.scale,
                              frame.host.layer_width, frame.host.layer_height);
    OfxRectD roi{0, 0, 0, 0};
    if (reads.left < reads.right && reads.top < reads.bottom)
        roi = ToCanonical(kit::ToYUp(reads, frame.layer), frame.scale, frame.par);
    out.Set((std::string(kOfxImageClipPropRoIPrefix) + kOfxImageEffectSimpleSourceClipName).c_str(),
            std::vector<double>{roi.x1, roi.y1, roi.x2, roi.y2});
    return kOfxStatOK;
}

OfxStatus Instance::ClipPreferences(const Props &out)
{
    // The frame's edges turn transparent where the wave pulls in what lies
    // outside the layer: an opaque source gives premultiplied output, a
    // straight one straight output.
    const std::string premult =
        ClipProps(source_).String(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    out.Set(kOfxImageEffectPropPreMultiplication, premult == kOfxImageUnPreMultiplied
                                                      ? kOfxImageUnPreMultiplied
                                                      : kOfxImagePreMultiplied);
    // The wave travels with time, over a still too.
    out.Set(kOfxImageEffectFrameVarying, 1);
    return kOfxStatOK;
}

OfxStatus Instance::IsIdentity(const Props &in, const Props &out)
{
    // Radius or Wave Height 0 leaves the layer as it is: the host passes
    // the source through, untouched.
    const OfxTime time = in.Double(kOfxPropTime);
    const auto values = ValuesAt(handle_, effect_->table, time, kit::CanonicalLayer{});
    const auto zero = [&](int number) {
        const auto at = static_cast<std::size_t>(number);
        return at < values.size() && values[at] && values[at]->value == 0;
    };
    if (!zero(ParamRadius) && !zero(ParamWaveHeight))
        return kOfxStatReplyDefault;
    out.Set(kOfxPropName, kOfxImageEffectSimpleSourceClipName);
    out.Set(kOfxPropTime, time);
    return kOfxStatOK;
}

OfxStatus Instance::Render(const Props &in)
{
    const OfxTime time = in.Double(kOfxPropTime);
    Frame frame = FrameAt(time, ScaleIn(in));
    // The output's premultiplication is the one its clip preferences gave.
    const LentImage output(output_, time,
                           AlphaOf(ClipProps(output_).String(kOfxImageEffectPropPreMultiplication,
                                                             kOfxImagePreMultiplied)));
    const YUpRect window =
        Intersection(FromOfx(in.RectI(kOfxImageEffectPropRenderWindow)), output.bounds);
    if (Empty(window))
        return kOfxStatOK;
    const LentImage input(source_, time, frame.alpha);
    if (frame.host.layer_width < 1 || frame.host.layer_height < 1 || Empty(input.bounds)) {
        // Nothing to move: the window stays transparent.
        const std::size_t row =
            static_cast<std::size_t>(window.x2 - window.x1) * kit::PixelBytes(output.layout);
        for (int y = window.y1; y < window.y2; ++y)
            std::memset(static_cast<uint8_t *>(output.data) +
                            static_cast<std::ptrdiff_t>(y - output.bounds.y1) * output.row_bytes +
                            static_cast<std::ptrdiff_t>(window.x1 - output.bounds.x1) *
                                static_cast<std::ptrdiff_t>(kit::PixelBytes(output.layout)),
                        0, row);
        ClearMessage();
        return kOfxStatOK;
    }

    const kit::HostImage source =
        kit::FromYUp(static_cast<const void *>(input.data), input.row_bytes, input.bounds,
                     frame.layer, input.layout);
    const kit::HostTarget target =
        kit::FromYUp(output.data, output.row_bytes, output.bounds, frame.layer, output.layout);
    frame.host.input = &source;
    frame.host.window = kit::FromYUp(window, frame.layer);
    // 8 and 16 bits render as they are. Float renders at 16 bits, or at 8
    // where it holds an 8-bit file's levels, as that file would (into a
    // float output; a host that asks for another depth out gets that).
    if (output.layout.sample == kit::Sample::F32)
        frame.host.depth = kit::RenderDepth(source);

    const std::lock_guard<std::mutex> lock(mutex_);
    FrameResult geometry;
    Failure failure;
    if (!RendererLocked().Render(frame.host, target, &geometry, &failure))
        return Fail(failure);
    ClearMessage();
    return kOfxStatOK;
}

OfxStatus Instance::Fail(const Failure &failure)
{
    // A value's failure names the effect's parameter by its flag name.
    const std::string text =
        failure.setting.empty() ? failure.message : failure.setting + ": " + failure.message;
    const Suites &host = Host();
    if (host.message != nullptr) {
        if (host.message_version >= 2) {
            (void)host.message->setPersistentMessage(handle_, kOfxMessageError, "", "%s",
                                                     text.c_str());
            showing_message_ = true;
        } else {
            (void)host.message->message(handle_, kOfxMessageError, "", "%s", text.c_str());
        }
    }
    return kOfxStatFailed;
}

void Instance::ClearMessage()
{
    if (showing_message_ && Host().message != nullptr && Host().message_version >= 2) {
        (void)Host().message->clearPersistentMessage(handle_);
        showing_message_ = false;
    }
}

}  // namespace ondula_ofx
