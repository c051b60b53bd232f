#include "ofx/instance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <numeric>
#include <vector>

#include "entry/effect_main.h"
#include "minihost/image/straight_alpha.h"
#include "ofx/frame_place.h"
#include "ofx/params.h"

namespace ondula_ofx {

namespace {

using minihost::Failure;
using minihost::FrameRequest;
using minihost::FrameResult;
using minihost::Image;

enum class Depth { Byte, Short, Float };
enum class Alpha { Opaque, Premultiplied, Straight };

Depth DepthOf(const std::string &name)
{
    if (name == kOfxBitDepthByte)
        return Depth::Byte;
    if (name == kOfxBitDepthShort)
        return Depth::Short;
    if (name == kOfxBitDepthFloat)
        return Depth::Float;
    throw OfxError{kOfxStatErrImageFormat, "pixel depth " + name};
}

Alpha AlphaOf(const std::string &name)
{
    if (name == kOfxImageUnPreMultiplied)
        return Alpha::Straight;
    if (name == kOfxImageOpaque)
        return Alpha::Opaque;
    return Alpha::Premultiplied;
}

int PixelBytes(Depth depth) { return depth == Depth::Byte ? 4 : depth == Depth::Short ? 8 : 16; }

// An image the host lent us, released when this goes.
class HostImage {
public:
    HostImage(OfxImageClipHandle clip, OfxTime time, const OfxRectD *region)
    {
        Check(Host().effect->clipGetImage(clip, time, region, &handle_), "fetching an image");
        if (handle_ == nullptr)
            throw OfxError{kOfxStatFailed, "the host gave no image"};
        const Props props(handle_);
        data = static_cast<uint8_t *>(props.Pointer(kOfxImagePropData));
        bounds = props.RectI(kOfxImagePropBounds);
        row_bytes = props.Int(kOfxImagePropRowBytes);
        depth = DepthOf(props.String(kOfxImageEffectPropPixelDepth));
        if (props.String(kOfxImageEffectPropComponents) != kOfxImageComponentRGBA)
            throw OfxError{kOfxStatErrImageFormat, "an image that is not RGBA"};
        if (data == nullptr && !Empty(bounds))
            throw OfxError{kOfxStatFailed, "an image without pixels"};
    }
    ~HostImage() { (void)Host().effect->clipReleaseImage(handle_); }
    HostImage(const HostImage &) = delete;
    HostImage &operator=(const HostImage &) = delete;

    // The first pixel of host row y (bounds.y1 <= y < bounds.y2).
    uint8_t *Row(int y) const
    {
        return data + static_cast<std::ptrdiff_t>(y - bounds.y1) * row_bytes;
    }

    uint8_t *data = nullptr;
    OfxRectI bounds{};
    int row_bytes = 0;
    Depth depth = Depth::Byte;

private:
    OfxPropertySetHandle handle_ = nullptr;
};

// Whether every channel of the float rows is one of the 256 levels of 8
// bits, as an 8-bit file read into floats gives them: such a layer renders
// at 8 bits, exactly as the file would.
bool FloatsAreBytes(const HostImage &image, const OfxRectI &rect)
{
    for (int y = rect.y1; y < rect.y2; ++y) {
        const float *row = reinterpret_cast<const float *>(image.Row(y)) +
                           static_cast<std::ptrdiff_t>(rect.x1 - image.bounds.x1) * 4;
        for (int i = 0; i < (rect.x2 - rect.x1) * 4; ++i) {
            const float v = row[i];
            if (!(v >= 0.0f && v <= 1.0f))
                return false;
            const float scaled = v * 255.0f;
            if (std::fabs(scaled - std::round(scaled)) > 1e-3f)
                return false;
        }
    }
    return true;
}

uint16_t FloatToLevel(float v, float max)
{
    if (!(v > 0.0f))
        return 0;
    if (v >= 1.0f)
        return static_cast<uint16_t>(max);
    return static_cast<uint16_t>(std::lround(v * max));
}

// The layer: the source's pixels of `rect` (host rows, upward) as the
// effect's image (rows downward, premultiplied ARGB) at `bits`.
Image LayerFrom(const HostImage &source, const OfxRectI &rect, int bits, Alpha alpha)
{
    Image layer(rect.x2 - rect.x1, rect.y2 - rect.y1, bits);
    const OfxRectI have = Intersection(rect, source.bounds);
    const bool straight = alpha == Alpha::Straight;
    const float max = bits == 16 ? 65535.0f : 255.0f;
    for (int y = have.y1; y < have.y2; ++y) {
        const int row = rect.y2 - 1 - y;
        const uint8_t *in = source.Row(y) +
                            static_cast<std::ptrdiff_t>(have.x1 - source.bounds.x1) *
                                PixelBytes(source.depth);
        const int n = have.x2 - have.x1;
        const int at = have.x1 - rect.x1;
        // Channels in, as levels of `bits`, in R, G, B, A order.
        const auto level = [&](int i, int c) -> uint32_t {
            switch (source.depth) {
            case Depth::Byte:
                return bits == 16 ? in[i * 4 + c] * 257u : in[i * 4 + c];
            case Depth::Short: {
                uint16_t v;
                std::memcpy(&v, in + i * 8 + c * 2, 2);
                return bits == 16 ? v : (v * 255u + 32767u) / 65535u;
            }
            case Depth::Float: {
                float v;
                std::memcpy(&v, in + i * 16 + c * 4, 4);
                return FloatToLevel(v, max);
            }
            }
            return 0;
        };
        if (bits == 8) {
            auto *out = reinterpret_cast<uint8_t *>(layer.row8(row) + at);
            for (int i = 0; i < n; ++i) {
                const uint8_t r = static_cast<uint8_t>(level(i, 0)), g = static_cast<uint8_t>(level(i, 1)),
                              b = static_cast<uint8_t>(level(i, 2)),
                              a = alpha == Alpha::Opaque ? 255 : static_cast<uint8_t>(level(i, 3));
                if (straight) {
                    const uint8_t px[4] = {r, g, b, a};
                    std::memcpy(out + i * 4, px, 4);
                } else {
                    const Pixel8 px{a, r, g, b};
                    std::memcpy(out + i * 4, &px, 4);
                }
            }
        } else {
            auto *out = reinterpret_cast<uint8_t *>(layer.row16(row) + at);
            for (int i = 0; i < n; ++i) {
                const uint16_t r = static_cast<uint16_t>(level(i, 0)), g = static_cast<uint16_t>(level(i, 1)),
                               b = static_cast<uint16_t>(level(i, 2)),
                               a = alpha == Alpha::Opaque ? 65535 : static_cast<uint16_t>(level(i, 3));
                if (straight) {
                    const uint8_t px[8] = {uint8_t(r >> 8), uint8_t(r), uint8_t(g >> 8), uint8_t(g),
                                           uint8_t(b >> 8), uint8_t(b), uint8_t(a >> 8), uint8_t(a)};
                    std::memcpy(out + i * 8, px, 8);
                } else {
                    const Pixel16 px{a, r, g, b};
                    std::memcpy(out + i * 8, &px, 8);
                }
            }
        }
    }
    if (straight) {
        // Rows outside the source's bounds are zero in both forms.
        minihost::PremultiplyStraightRgba(&layer);
    }
    return layer;
}

// Writes the frame (rows downward, premultiplied) into the output's
// `window`; `frame_rect` is where the frame lies among the host's pixels.
// Pixels of the window outside the frame are transparent.
void WriteOutput(const Image &frame, const OfxRectI &frame_rect, const HostImage &output,
                 const OfxRectI &window, Alpha alpha)
{
    const int bits = frame.depth();
    const int width = frame.width();
    std::vector<uint8_t> straight;
    if (alpha == Alpha::Straight) {
        straight.resize(static_cast<std::size_t>(width) * static_cast<std::size_t>(frame.height()) *
                        (bits == 16 ? 8 : 4));
        minihost::UnpremultiplyToStraightRgba(frame, straight.data());
    }
    const OfxRectI area = Intersection(window, output.bounds);
    const int bytes = PixelBytes(output.depth);
    for (int y = area.y1; y < area.y2; ++y) {
        uint8_t *out = output.Row(y) + static_cast<std::ptrdiff_t>(area.x1 - output.bounds.x1) * bytes;
        std::memset(out, 0, static_cast<std::size_t>(area.x2 - area.x1) * static_cast<std::size_t>(bytes));
        if (y < frame_rect.y1 || y >= frame_rect.y2)
            continue;
        const int row = frame_rect.y2 - 1 - y;
        const int x1 = std::max(area.x1, frame_rect.x1);
        const int x2 = std::min(area.x2, frame_rect.x2);
        for (int x = x1; x < x2; ++x) {
            const int col = x - frame_rect.x1;
            uint32_t rgba[4];
            if (alpha == Alpha::Straight) {
                const std::size_t at = (static_cast<std::size_t>(row) * static_cast<std::size_t>(width) +
                                        static_cast<std::size_t>(col)) * (bits == 16 ? 8u : 4u);
                for (std::size_t c = 0; c < 4; ++c)
                    rgba[c] = bits == 16 ? uint32_t(straight[at + 2 * c]) << 8 | straight[at + 2 * c + 1]
                                         : straight[at + c];
            } else if (bits == 16) {
                const Pixel16 p = frame.row16(row)[col];
                rgba[0] = p.red; rgba[1] = p.green; rgba[2] = p.blue; rgba[3] = p.alpha;
            } else {
                const Pixel8 p = frame.row8(row)[col];
                rgba[0] = p.red; rgba[1] = p.green; rgba[2] = p.blue; rgba[3] = p.alpha;
            }
            uint8_t *px = out + static_cast<std::ptrdiff_t>(x - area.x1) * bytes;
            for (int c = 0; c < 4; ++c) {
                switch (output.depth) {
                case Depth::Byte:
                    px[c] = static_cast<uint8_t>(bits == 16 ? (rgba[c] * 255u + 32767u) / 65535u : rgba[c]);
                    break;
                case Depth::Short: {
                    const uint16_t v = static_cast<uint16_t>(bits == 16 ? rgba[c] : rgba[c] * 257u);
                    std::memcpy(px + 2 * c, &v, 2);
                    break;
                }
                case Depth::Float: {
                    const float v = static_cast<float>(rgba[c]) / (bits == 16 ? 65535.0f : 255.0f);
                    std::memcpy(px + 4 * c, &v, 4);
                    break;
                }
                }
            }
        }
    }
}

// A frame rate as the exact ratio it stands for: whole numbers, and the
// 1000/1001 rates of television.
minihost::Rational RateOf(double fps)
{
    for (const int64_t den : {int64_t{1}, int64_t{1001}, int64_t{1000}, int64_t{100}}) {
        const double num = std::round(fps * static_cast<double>(den));
        if (num >= 1 && num < 2147483647.0 && std::fabs(num / static_cast<double>(den) - fps) < 1e-9 * fps)
            return minihost::Rational{static_cast<int64_t>(num), den};
    }
    return minihost::Rational{static_cast<int64_t>(std::round(fps * 1000.0)), 1000};
}

// Seconds of host frame `time` at `fps`, as current_time / time_scale.
bool TimeOf(OfxTime time, minihost::Rational fps, int32_t *current, uint32_t *scale)
{
    // Frames, half frames (fields) and finer steps, as the host's double
    // stands for them.
    int64_t q = 1;
    while (q < 1024 && std::fabs(time * static_cast<double>(q) - std::round(time * static_cast<double>(q))) > 1e-6)
        q *= 2;
    const double p = std::round(time * static_cast<double>(q));
    if (!(std::fabs(p) < 1e12) || fps.num <= 0)
        return false;
    int64_t num = static_cast<int64_t>(p) * fps.den;
    int64_t den = q * fps.num;
    const int64_t g = std::gcd(num < 0 ? -num : num, den);
    if (g > 1) {
        num /= g;
        den /= g;
    }
    if (num < INT32_MIN || num > INT32_MAX || den > UINT32_MAX)
        return false;
    *current = static_cast<int32_t>(num);
    *scale = static_cast<uint32_t>(den);
    return true;
}

// A pixel aspect ratio as num / den: the ratios of video formats exactly.
Ratio AspectOf(double par)
{
    if (!(par > 0) || !(par < 1e6))
        return Ratio{1, 1};
    for (uint32_t den = 1; den <= 10000; ++den) {
        const double num = std::round(par * den);
        if (num >= 1 && std::fabs(num / den - par) < 1e-9 * par)
            return Ratio{static_cast<int32_t>(num), den};
    }
    return Ratio{static_cast<int32_t>(std::round(par * 65536.0)), 65536};
}

}  // namespace

struct Instance::Source {
    OfxRectD rod{};       // canonical
    OfxRectI pixels{};    // at the scale asked
    double par = 1;
    Alpha alpha = Alpha::Premultiplied;
};

Instance::Instance(OfxImageEffectHandle handle) : handle_(handle)
{
    Check(Host().effect->clipGetHandle(handle, kOfxImageEffectSimpleSourceClipName, &source_, nullptr),
          "the source clip");
    Check(Host().effect->clipGetHandle(handle, kOfxImageEffectOutputClipName, &output_, nullptr),
          "the output clip");
}

Instance::~Instance() = default;

minihost::Session &Instance::SessionLocked()
{
    if (session_ == nullptr) {
        minihost::SessionOptions options;
        options.entry = EffectMain;
        options.show_message = [](const std::string &) {};
        Failure failure;
        session_ = minihost::Session::Open(options, &failure);
        if (session_ == nullptr)
            throw OfxError{kOfxStatFailed, failure.message};
    }
    return *session_;
}

Instance::Source Instance::SourceAt(OfxTime time, OfxPointD scale) const
{
    Source source;
    Check(Host().effect->clipGetRegionOfDefinition(source_, time, &source.rod),
          "the source's region of definition");
    const Props props = ClipProps(source_);
    source.par = props.Double(kOfxImagePropPixelAspectRatio, 1.0, 0);
    if (!(source.par > 0))
        source.par = 1;
    source.alpha = AlphaOf(props.String(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied));
    source.pixels = ToPixels(source.rod, scale, source.par);
    return source;
}

FrameRequest Instance::RequestAt(OfxTime time, OfxPointD scale, const Source &source) const
{
    FrameRequest request;
    request.downsample = DownsampleOf(scale);
    if (request.downsample == 0)
        throw OfxError{kOfxStatErrUnsupported, "a render scale that is not 1/N"};
    double fps = ClipProps(output_).Double(kOfxImageEffectPropFrameRate, 0.0, 0);
    if (!(fps > 0))
        fps = EffectProps(handle_).Double(kOfxImageEffectPropFrameRate, 24.0, 0);
    if (!TimeOf(time, RateOf(fps), &request.time, &request.time_scale))
        throw OfxError{kOfxStatFailed, "a time that does not fit"};
    request.pixel_aspect = AspectOf(source.par);
    LayerFrame layer;
    layer.left = source.rod.x1;
    layer.top = source.rod.y2;
    layer.par = source.par;
    request.values = ValuesAt(handle_, time, layer);
    return request;
}

OfxStatus Instance::RegionOfDefinition(const Props &in, const Props &out)
{
    const OfxTime time = in.Double(kOfxPropTime);
    const OfxPointD scale{in.Double(kOfxImageEffectPropRenderScale, 1.0, 0),
                          in.Double(kOfxImageEffectPropRenderScale, 1.0, 1)};
    const Source source = SourceAt(time, scale);
    if (Empty(source.pixels))
        return kOfxStatReplyDefault;
    FrameRequest request = RequestAt(time, scale, source);
    const std::lock_guard<std::mutex> lock(mutex_);
    FrameResult geometry;
    Failure failure;
    const int32_t n = request.downsample;
    const int32_t width = source.pixels.x2 - source.pixels.x1;
    const int32_t height = source.pixels.y2 - source.pixels.y1;
    // The geometry takes the full-resolution size and scales it as the
    // layer's is: (size - 1) / n + 1 gives back the host's own.
    if (!SessionLocked().FrameGeometry(request, width * n, height * n, &geometry, &failure))
        return Fail(failure.message);
    const OfxRectI frame = FrameRect(source.pixels, geometry.origin_x, geometry.origin_y,
                                     geometry.frame_width, geometry.frame_height);
    const OfxRectD rod = ToCanonical(frame, scale, source.par);
    out.Set(kOfxImageEffectPropRegionOfDefinition, std::vector<double>{rod.x1, rod.y1, rod.x2, rod.y2});
    return kOfxStatOK;
}

OfxStatus Instance::RegionsOfInterest(const Props &in, const Props &out)
{
    // The wave reads the whole layer: its radius is a share of the layer's
    // diagonal, and pixels far apart pull from each other.
    const OfxTime time = in.Double(kOfxPropTime);
    OfxRectD rod{};
    Check(Host().effect->clipGetRegionOfDefinition(source_, time, &rod), "the source's region of definition");
    out.Set((std::string(kOfxImageClipPropRoIPrefix) + kOfxImageEffectSimpleSourceClipName).c_str(),
            std::vector<double>{rod.x1, rod.y1, rod.x2, rod.y2});
    return kOfxStatOK;
}

OfxStatus Instance::ClipPreferences(const Props &out)
{
    // The frame's edges become transparent where the wave pulls pixels in
    // from outside the layer: an opaque source gives premultiplied output.
    const std::string premult =
        ClipProps(source_).String(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied);
    out.Set(kOfxImageEffectPropPreMultiplication,
            premult == kOfxImageUnPreMultiplied ? kOfxImageUnPreMultiplied : kOfxImagePreMultiplied);
    // The wave travels with time even over a still.
    out.Set(kOfxImageEffectFrameVarying, 1);
    return kOfxStatOK;
}

OfxStatus Instance::IsIdentity(const Props &in, const Props &out)
{
    // Radius or Wave Height 0 leaves the layer as it is: the host passes
    // the source through untouched.
    const OfxTime time = in.Double(kOfxPropTime);
    LayerFrame layer;
    const auto values = ValuesAt(handle_, time, layer);
    const auto zero = [&](int number) {
        return number < static_cast<int>(values.size()) && values[static_cast<std::size_t>(number)] &&
               values[static_cast<std::size_t>(number)]->value == 0;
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
    const OfxPointD scale{in.Double(kOfxImageEffectPropRenderScale, 1.0, 0),
                          in.Double(kOfxImageEffectPropRenderScale, 1.0, 1)};
    const OfxRectI window = in.RectI(kOfxImageEffectPropRenderWindow);
    const Source source = SourceAt(time, scale);
    FrameRequest request = RequestAt(time, scale, source);
    const HostImage output(output_, time, nullptr);
    const Alpha out_alpha =
        AlphaOf(EffectProps(handle_).String(kOfxImageEffectPropPreMultiplication, kOfxImagePreMultiplied));
    (void)out_alpha;
    const Alpha alpha = source.alpha == Alpha::Straight ? Alpha::Straight : Alpha::Premultiplied;

    const HostImage input(source_, time, nullptr);
    int bits = input.depth == Depth::Byte ? 8 : 16;
    if (input.depth == Depth::Float && FloatsAreBytes(input, Intersection(source.pixels, input.bounds)))
        bits = 8;
    const Image layer = LayerFrom(input, source.pixels, bits, source.alpha);
    if (request.downsample != 1)
        return Fail("proxy renders are not supported yet");
    request.input = &layer;
    request.depth = bits;

    const std::lock_guard<std::mutex> lock(mutex_);
    FrameResult frame;
    Failure failure;
    if (!SessionLocked().RenderFrame(request, &frame, &failure))
        return Fail(failure.message);
    const OfxRectI frame_rect =
        FrameRect(source.pixels, frame.origin_x, frame.origin_y, frame.frame_width, frame.frame_height);
    WriteOutput(frame.image, frame_rect, output, window, alpha);
    ClearMessage();
    return kOfxStatOK;
}

OfxStatus Instance::Fail(const std::string &text)
{
    const Suites &host = Host();
    if (host.message != nullptr) {
        if (host.message_version >= 2) {
            (void)host.message->setPersistentMessage(handle_, kOfxMessageError, "", "%s", text.c_str());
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
