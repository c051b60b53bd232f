/*
 * Converts raw video frames between pixel formats at an unchanged size with ffmpeg's swscale, and
 * answers questions about formats by name. Create checks the setup and makes a first context; each
 * Convert takes a context from the idle list, or makes one, and gives it back. The mutex guards
 * only that list, so threads convert side by side, each with its own context. The destructor frees
 * the idle contexts, so it must not run during a Convert. Without ONDULA_SWSCALE the same
 * functions are defined to decline.
 */
#include "minihost/jobs/video_scaler.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(ONDULA_SWSCALE)
extern "C" {
#include <libavutil/imgutils.h>
#include <libavutil/opt.h>
#include <libavutil/pixdesc.h>
#include <libswscale/swscale.h>
}
#endif

namespace minihost {

namespace {

// ffmpeg keeps this many zero bytes after a packet's data, and its scaler
// may read into them past the last row (an odd width's last chroma pair).
constexpr std::size_t kPadding = 64;
// `data_` starts on a multiple of this many bytes, whatever malloc returns.
constexpr std::size_t kAlignment = 64;

}  // namespace

uint64_t ScalerContextBytes(int32_t width)
{
    // An estimate that grows with the width: 1920 gives 576000 + 65536 = 641536 bytes. A negative
    // width counts as 0.
    return 300 * uint64_t(width > 0 ? width : 0) + (uint64_t{1} << 16);
}

// Allocates room for the data, the padding behind it and the shift to an aligned start. Only the
// padding is cleared; the data itself is left uninitialised.
AlignedBytes::AlignedBytes(std::size_t size) : size_(size)
{
    // Keeps the sum passed to malloc from wrapping round to a small block.
    if (size > SIZE_MAX - kPadding - kAlignment)
        throw std::bad_alloc();
    block_.reset(static_cast<uint8_t *>(std::malloc(size + kPadding + kAlignment)));
    if (block_ == nullptr)
        throw std::bad_alloc();
    const std::uintptr_t at = reinterpret_cast<std::uintptr_t>(block_.get());
    // Moves up to the next multiple of 64: an address 16 past one moves by 48. The outer remainder
    // turns a move of 64 into 0 for an address already aligned, so the shift is 63 at most.
    data_ = block_.get() + (kAlignment - at % kAlignment) % kAlignment;
    // The padding reads as ffmpeg's does: zeros.
    std::memset(data_ + size, 0, kPadding);
}

// The block comes from malloc and must go back through free. It is `block_` that is freed, not
// `data_`, which may point inside it.
void AlignedBytes::Free::operator()(uint8_t *p) const
{
    std::free(p);
}

#if defined(ONDULA_SWSCALE)

namespace {

AVPixelFormat FormatNamed(const std::string &name)
{
    return name.empty() ? AV_PIX_FMT_NONE : av_get_pix_fmt(name.c_str());
}

// The coefficients the `scale` filter takes for a matrix's name; "auto"
// (or none) is what a frame of no stated matrix gets.
const int *Coefficients(const std::string &name)
{
    // Names are matched by substring, so variants share a table: "bt470bg" and "smpte170m" both
    // take the BT.601 coefficients. A name that matches nothing stays unspecified, and swscale
    // supplies its default.
    int code = AVCOL_SPC_UNSPECIFIED;
    if (name.find("bt709") != std::string::npos)
        code = AVCOL_SPC_BT709;
    else if (name.find("fcc") != std::string::npos)
        code = AVCOL_SPC_FCC;
    else if (name.find("smpte240m") != std::string::npos)
        code = AVCOL_SPC_SMPTE240M;
    else if (name.find("bt601") != std::string::npos || name.find("bt470") != std::string::npos ||
             name.find("smpte170m") != std::string::npos)
        code = AVCOL_SPC_BT470BG;
    else if (name.find("bt2020") != std::string::npos)
        code = AVCOL_SPC_BT2020_NCL;
    return sws_getCoefficients(code);
}

}  // namespace

bool ScalesInProcess()
{
    return true;
}

// Accepts planar formats that are not RGB, with three or more components of 8 to 16 bits, each in
// a plane of its own. yuv420p passes; nv12 fails because its two chroma components share plane 1.
bool DecodesInProcess(const std::string &pixel_format)
{
    const AVPixelFormat format = FormatNamed(pixel_format);
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(format);
    // An unknown or empty name has no descriptor, so it is turned down before anything is read
    // from it.
    if (d == nullptr || sws_isSupportedInput(format) == 0)
        return false;
    // Packed and semi-planar layouts, RGB, palettes and floats stay with
    // the program.
    const uint64_t excluded = AV_PIX_FMT_FLAG_HWACCEL | AV_PIX_FMT_FLAG_BITSTREAM |
                              AV_PIX_FMT_FLAG_PAL | AV_PIX_FMT_FLAG_RGB | AV_PIX_FMT_FLAG_FLOAT |
                              AV_PIX_FMT_FLAG_BAYER;
    // Fewer than three components means grey, with or without alpha.
    if ((d->flags & excluded) != 0 || (d->flags & AV_PIX_FMT_FLAG_PLANAR) == 0 ||
        d->nb_components < 3)
        return false;
#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__
    // On a little-endian machine, big-endian samples wider than a byte would need swapping; for
    // 8-bit samples the order makes no difference.
    if ((d->flags & AV_PIX_FMT_FLAG_BE) != 0 && d->comp[0].depth > 8)
        return false;
#endif
    for (int i = 0; i < d->nb_components; ++i)
        if (d->comp[i].plane != i || d->comp[i].depth < 8 || d->comp[i].depth > 16)
            return false;
    return true;
}

bool ChromaSubsampledAlike(const std::string &pixel_format)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(FormatNamed(pixel_format));
    // Compares the two subsampling shifts: yuv420p (1, 1) and yuv444p (0, 0) are alike, yuv422p
    // (1, 0) is not.
    return d != nullptr && d->log2_chroma_w == d->log2_chroma_h;
}

bool PixelFormatHasAlpha(const std::string &pixel_format)
{
    const AVPixFmtDescriptor *d = av_pix_fmt_desc_get(FormatNamed(pixel_format));
    return d != nullptr && (d->flags & AV_PIX_FMT_FLAG_ALPHA) != 0;
}

uint64_t RawFrameBytes(const std::string &pixel_format, int32_t width, int32_t height)
{
    // Alignment 1 means rows without padding: yuv420p at 4 x 2 takes 8 + 2 + 2 = 12 bytes. The
    // library's negative error codes become 0, which Create treats as a refusal.
    const int bytes = av_image_get_buffer_size(FormatNamed(pixel_format), width, height, 1);
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

std::unique_ptr<VideoScaler> VideoScaler::Create(const ScalerSetup &setup, FailureKind kind,
                                                 Failure *failure)
{
    std::unique_ptr<VideoScaler> scaler(new VideoScaler());
    scaler->setup_ = setup;
    scaler->kind_ = kind;
    scaler->from_ = FormatNamed(setup.from);
    scaler->to_ = FormatNamed(setup.to);
    scaler->input_bytes_ = RawFrameBytes(setup.from, setup.width, setup.height);
    scaler->output_bytes_ = RawFrameBytes(setup.to, setup.width, setup.height);
    if (scaler->from_ == AV_PIX_FMT_NONE || scaler->to_ == AV_PIX_FMT_NONE ||
        scaler->input_bytes_ == 0 || scaler->output_bytes_ == 0) {
        SetFailure(failure, kind,
                   "ffmpeg's scaler does not know " + setup.from + " to " + setup.to + " at " +
                       std::to_string(setup.width) + " x " + std::to_string(setup.height));
        return nullptr;
    }
    // One context now, so that a refusal shows before any frame is read.
    SwsContext *context = scaler->Take(failure);
    if (context == nullptr)
        return nullptr;
    // The trial context goes to the idle list, so the first Convert uses it.
    scaler->Give(context);
    return scaler;
}

// Hands out an idle context or builds one. The caller owns it until Give; one not given back would
// never be freed. The list grows to the largest number of contexts in use at once.
SwsContext *VideoScaler::Take(Failure *failure)
{
    {
        // The lock ends with this block, so a thread that builds a context does not hold up the
        // others.
        std::lock_guard<std::mutex> lock(mutex_);
        if (!idle_.empty()) {
            SwsContext *context = idle_.back();
            idle_.pop_back();
            return context;
        }
    }
    // As the `scale` filter makes its context: the sizes, the formats and
    // the flags as options, the ranges where they are given, one thread;
    // then the matrices and ranges over what the context chose for itself.
    SwsContext *s = sws_alloc_context();
    if (s == nullptr) {
        SetFailure(failure, kind_, "not enough memory for ffmpeg's scaler");
        return nullptr;
    }
    // "pc" is the full range, 1; other names, such as "tv", give 0. Callers test for an empty name
    // first, which leaves the context's own choice.
    const auto range_code = [](const std::string &range) { return range == "pc" ? 1 : 0; };
    av_opt_set_int(s, "srcw", setup_.width, 0);
    av_opt_set_int(s, "srch", setup_.height, 0);
    av_opt_set_int(s, "src_format", from_, 0);
    // The same size as the source: only format and colour are converted.
    av_opt_set_int(s, "dstw", setup_.width, 0);
    av_opt_set_int(s, "dsth", setup_.height, 0);
    av_opt_set_int(s, "dst_format", to_, 0);
    av_opt_set(s, "sws_flags", kScalerFlags, 0);
    av_opt_set_int(s, "threads", 1, 0);
    if (!setup_.in_range.empty())
        av_opt_set_int(s, "src_range", range_code(setup_.in_range), 0);
    if (!setup_.out_range.empty())
        av_opt_set_int(s, "dst_range", range_code(setup_.out_range), 0);
    // The options above must be set before this call. On failure the context is in no list yet, so
    // it is freed here.
    if (sws_init_context(s, nullptr, nullptr) < 0) {
        sws_freeContext(s);
        SetFailure(failure, kind_, "ffmpeg's scaler refuses " + setup_.from + " to " + setup_.to);
        return nullptr;
    }
    int *inv_table = nullptr, *table = nullptr;
    int in_full = 0, out_full = 0, brightness = 0, contrast = 0, saturation = 0;
    // Read first so that brightness, contrast and saturation, and a range not given, go back below
    // as they were.
    sws_getColorspaceDetails(s, &inv_table, &in_full, &table, &out_full, &brightness, &contrast,
                             &saturation);
    const int *in_coefficients = Coefficients(setup_.in_matrix);
    // With no output matrix named, the input's is used, so the matrix stays the same through the
    // conversion.
    const int *out_coefficients =
        setup_.out_matrix.empty() ? in_coefficients : Coefficients(setup_.out_matrix);
    if (!setup_.in_range.empty())
        in_full = range_code(setup_.in_range);
    if (!setup_.out_range.empty())
        out_full = range_code(setup_.out_range);
    // A conversion that has no matrix to set (RGB to RGB) says so; the
    // filter goes on all the same.
    sws_setColorspaceDetails(s, in_coefficients, in_full, out_coefficients, out_full, brightness,
                             contrast, saturation);
    return s;
}

void VideoScaler::Give(SwsContext *context)
{
    std::lock_guard<std::mutex> lock(mutex_);
    idle_.push_back(context);
}

// `in` and `out` must hold whole frames of the sizes RawFrameBytes gives, rows packed without
// padding. May run on several threads at once.
bool VideoScaler::Convert(const uint8_t *in, uint8_t *out, Failure *failure)
{
    SwsContext *context = Take(failure);
    if (context == nullptr)
        return false;
    uint8_t *src[4] = {};
    int src_stride[4] = {};
    uint8_t *dst[4] = {};
    int dst_stride[4] = {};
    // Alignment 1 as in RawFrameBytes, so the planes are laid out just as the buffers were sized.
    av_image_fill_arrays(src, src_stride, in, static_cast<AVPixelFormat>(from_), setup_.width,
                         setup_.height, 1);
    av_image_fill_arrays(dst, dst_stride, out, static_cast<AVPixelFormat>(to_), setup_.width,
                         setup_.height, 1);
    const int rows = sws_scale(context, src, src_stride, 0, setup_.height, dst, dst_stride);
    // Given back before the result is checked, so a failed frame does not lose the context.
    Give(context);
    // The whole frame goes in as one slice and the height does not change, so anything but
    // `height` rows is a failure.
    if (rows != setup_.height)
        return SetFailure(failure, kind_, "ffmpeg's scaler failed on a frame of " + setup_.from);
    return true;
}

VideoScaler::~VideoScaler()
{
    for (SwsContext *context : idle_)
        sws_freeContext(context);
}

#else  // no scaler library: the ffmpeg program converts

bool ScalesInProcess()
{
    return false;
}
bool DecodesInProcess(const std::string &)
{
    return false;
}
bool ChromaSubsampledAlike(const std::string &)
{
    return false;
}
bool PixelFormatHasAlpha(const std::string &)
{
    // With no descriptors to ask, each format counts as having alpha; the swscale branch answers
    // false for a name it does not know.
    return true;
}
uint64_t RawFrameBytes(const std::string &, int32_t, int32_t)
{
    // 0 is the answer for a size that is not known, as in the other branch.
    return 0;
}

std::unique_ptr<VideoScaler> VideoScaler::Create(const ScalerSetup &, FailureKind kind,
                                                 Failure *failure)
{
    // Create never yields a scaler in this build, so the members below only complete the class.
    SetFailure(failure, kind, "this build converts no frames itself");
    return nullptr;
}

SwsContext *VideoScaler::Take(Failure *)
{
    return nullptr;
}
void VideoScaler::Give(SwsContext *) {}
bool VideoScaler::Convert(const uint8_t *, uint8_t *, Failure *failure)
{
    return SetFailure(failure, kind_, "this build converts no frames itself");
}
VideoScaler::~VideoScaler() = default;

#endif

}  // namespace minihost
