/*
 * The host interface: the records and service table that cross the boundary
 * between the effect and its host. Plain C layout, fixed-width fields; both
 * the plug-in and minihost include this one header and nothing redeclares it.
 *
 * Conventions:
 *  - Fixed is 16.16 signed fixed point: 1.0 == 65536.
 *  - The Fixed position (i << 16, j << 16) is the centre of pixel (i, j).
 *  - PixelRect is half-open: left <= x < right, top <= y < bottom.
 *  - A Handle points at a block whose first word holds the data's address.
 *  - Every fallible call returns a 32-bit error code, ErrNone on success.
 */
#ifndef ONDULA_HOST_INTERFACE_H
#define ONDULA_HOST_INTERFACE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t Fixed;

#define FIXED_ONE ((Fixed)65536)

/* Command codes passed to EffectMain. */
typedef uint32_t Selector;
enum {
    SelectorAbout = 0,
    SelectorGlobalSetup = 1,
    SelectorGlobalRelease = 3,
    SelectorParamsSetup = 4,
    SelectorFrameSetup = 10,
    SelectorRender = 11
};

/* Error codes. A code a host service returns is passed back unchanged. */
enum { ErrNone = 0, ErrOutOfMemory = 4, ErrBufferLimit = 516 };

/* Bits of the CallResult flags word. */
enum {
    OutFlagTimeVarying = 0x4,
    OutFlagUsesOutputExtent = 0x40,
    OutFlagShowMessage = 0x100,
    OutFlagExpandsOutput = 0x200,
    OutFlagDeepColor = 0x2000000
};

/* Bit 0 of ImageBuffer.flags: 16 bits per channel. */
enum { ImageFlagDeep = 0x1 };

/* Parameter type codes. */
enum {
    ParamTypeLayer = 0,
    ParamTypeSlider = 2,
    ParamTypeAngle = 3,
    ParamTypePoint = 6,
    ParamTypePopup = 7
};

enum { ParamNameSize = 32, MessageSize = 256 };

typedef void **Handle;

/* A signed numerator over an unsigned denominator. */
typedef struct Ratio {
    int32_t num;
    uint32_t den;
} Ratio;

typedef struct PixelRect {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} PixelRect;

/* Pixels are alpha, red, green, blue, colour premultiplied by alpha. */
typedef struct Pixel8 {
    uint8_t alpha, red, green, blue;
} Pixel8;

typedef struct Pixel16 {
    uint16_t alpha, red, green, blue;
} Pixel16;

/* A host image. Rows are row_bytes apart; extent_hint is the rectangle the
 * host wants rendered, in input-layer coordinates (add the output origin to
 * get output pixel coordinates). */
typedef struct ImageBuffer {
    int32_t flags;
    int32_t width;
    int32_t height;
    int32_t row_bytes;
    void *data;
    PixelRect extent_hint;
} ImageBuffer;

/* The host's sampling block. The effect sets only src; the rest keeps the
 * host's neutral values (all zero). */
typedef struct SamplingParams {
    const ImageBuffer *src;
    Fixed x_radius;
    Fixed y_radius;
    Fixed area;
    int32_t quality;
    int32_t mode_flags;
    int32_t reserved;
} SamplingParams;

/* Point and area sample: write the source colour at (x, y) into pixel. */
typedef int32_t (*SampleFunction)(void *effect_handle, Fixed x, Fixed y,
                                  const SamplingParams *params, void *pixel);

typedef int32_t (*PixelFunction)(void *refcon, int32_t x, int32_t y, void *in, void *out);

typedef double (*EnvelopeFunction)(double t);
typedef double (*MathFunction1)(double);
typedef double (*MathFunction2)(double, double);

struct CallContext;
struct HostServices;

/* Iteration: calls fn once for every pixel of area; stops at the first
 * non-zero code and returns it. */
typedef int32_t (*IterateFunction)(struct CallContext *context, int32_t progress_base,
                                   int32_t progress_final, const ImageBuffer *src,
                                   const PixelRect *area, void *refcon, PixelFunction fn,
                                   ImageBuffer *dst);

/* A depth's sampling pair with the two records its members came from. */
typedef struct SamplerPair {
    const struct HostServices *point_record;
    SampleFunction point_sample;
    const struct HostServices *area_record;
    SampleFunction area_sample;
} SamplerPair;

/* Memory: a handle or null. */
typedef Handle (*NewHandleFunction)(uint64_t size);
typedef void *(*LockHandleFunction)(Handle handle);
typedef void (*UnlockHandleFunction)(Handle handle);
typedef void (*DisposeHandleFunction)(Handle handle);

/* Stores the host function callback_id names into *result. */
typedef int32_t (*GetCallbackFunction)(void *effect_handle, int32_t quality, int32_t mode_flags,
                                       int32_t callback_id, EnvelopeFunction *result);

typedef int32_t (*CopyImageFunction)(void *effect_handle, const ImageBuffer *src, ImageBuffer *dst,
                                     const PixelRect *src_rect, const PixelRect *dst_rect);

/* Text into a bounded buffer, always zero-terminated, never written past
 * buffer_size. Format-text replaces each %d with the next value. */
typedef void (*FormatTextFunction)(char *buffer, uint32_t buffer_size, const char *format,
                                   uint32_t value_count, const int32_t *values);
typedef void (*CopyTextFunction)(char *buffer, uint32_t buffer_size, const char *text);

typedef struct HostServices {
    NewHandleFunction new_handle;
    LockHandleFunction lock_handle;
    UnlockHandleFunction unlock_handle;
    DisposeHandleFunction dispose_handle;

    GetCallbackFunction get_callback;

    CopyImageFunction copy_image;

    FormatTextFunction format_text;
    CopyTextFunction copy_text;

    MathFunction1 sin_fn;
    MathFunction1 floor_fn;
    MathFunction1 ceil_fn;
    MathFunction1 fabs_fn;
    MathFunction2 hypot_fn;

    SampleFunction point_sample_8;
    SampleFunction area_sample_8;
    SampleFunction point_sample_16;
    SampleFunction area_sample_16;

    IterateFunction iterate_8;
    IterateFunction iterate_16;
} HostServices;

/* The host's get-callback id of the envelope function. */
enum { CallbackEnvelope = -5 };

typedef struct ParamSlider {
    Fixed value;
    char texts[2][ParamNameSize];
    Fixed valid_min;
    Fixed valid_max;
    Fixed slider_min;
    Fixed slider_max;
    Fixed dflt;
    int16_t display[2];
} ParamSlider;

typedef struct ParamPoint {
    Fixed x_value;
    Fixed y_value;
    uint8_t flag;
    Fixed x_default;
    Fixed y_default;
} ParamPoint;

typedef struct ParamPopup {
    int32_t value;
    int16_t count;
    int16_t dflt;
    const char *choices; /* "A|B|...", numbered from 1 */
} ParamPopup;

typedef struct ParamAngle {
    Fixed value; /* degrees */
    Fixed dflt;
} ParamAngle;

/* One parameter's declaration and value. The host copies the record at every
 * add-parameter call. */
typedef struct ParamRecord {
    int32_t type;
    char name[ParamNameSize];
    uint32_t flags;
    union {
        ParamSlider slider;
        ParamPoint point;
        ParamPopup popup;
        ParamAngle angle;
        ImageBuffer layer; /* parameter 0: the input layer */
    } u;
} ParamRecord;

/* Indexed by parameter number: 0 input layer, 1 Radius, 2 Center, 3 Type of
 * Conversion, 4 Wave Speed, 5 Wave Width, 6 Wave Height, 7 Phase. */
typedef ParamRecord **ParamList;

enum {
    ParamInput = 0,
    ParamRadius = 1,
    ParamCenter = 2,
    ParamConversion = 3,
    ParamWaveSpeed = 4,
    ParamWaveWidth = 5,
    ParamWaveHeight = 6,
    ParamPhase = 7,
    ParamCount = 8
};

typedef int32_t (*AddParamFunction)(void *effect_handle, int32_t index, const ParamRecord *record);
/* Replaces *table_ref (the address of a string-table descriptor) with the
 * host's table reference. */
typedef int32_t (*LoadStringTableFunction)(const void **table_ref, int32_t group_id);
typedef const char *(*GetStringFunction)(const void *table, int32_t number, int32_t a, int32_t b);
typedef void (*ReleaseStringTableFunction)(const void **table_ref);

typedef struct CallContext {
    AddParamFunction add_param;
    LoadStringTableFunction load_string_table;
    GetStringFunction get_string;
    ReleaseStringTableFunction release_string_table;
    const HostServices *services;
    void *effect_handle;
    int32_t current_time;
    uint32_t time_scale;
    int32_t output_origin_x;
    int32_t output_origin_y;
    Ratio downsample_x;
    Ratio downsample_y;
    Ratio pixel_aspect_ratio;
    Handle global_data;
} CallContext;

typedef struct CallResult {
    uint32_t version;
    Handle global_data;
    int32_t param_count;
    int32_t width;
    int32_t height;
    int32_t origin_x;
    int32_t origin_y;
    uint32_t flags;
    char message[MessageSize];
} CallResult;

typedef int32_t (*EffectMainFunction)(uint32_t selector, CallContext *context, CallResult *result,
                                      ParamList params, ImageBuffer *output);

/* The layout both sides compile against, checked wherever this header is
 * included, in C and in C++: a field that moved would have the effect and
 * the host read each other's records wrongly without a word. Pointers are
 * counted in units of P, so that a 32-bit build keeps the same order. */
#ifdef __cplusplus
#define ONDULA_LAYOUT(condition, what) static_assert(condition, what)
#else
#define ONDULA_LAYOUT(condition, what) _Static_assert(condition, what)
#endif
#define ONDULA_P sizeof(void *)
#define ONDULA_AT(record, field, offset)                                                           \
    ONDULA_LAYOUT(offsetof(record, field) == (offset), #record "." #field " moved")
#define ONDULA_SIZE(record, size)                                                                  \
    ONDULA_LAYOUT(sizeof(record) == (size), "the size of " #record " changed")

ONDULA_SIZE(Fixed, 4);
ONDULA_SIZE(Ratio, 8);
ONDULA_AT(Ratio, num, 0);
ONDULA_AT(Ratio, den, 4);
ONDULA_SIZE(PixelRect, 16);
ONDULA_AT(PixelRect, left, 0);
ONDULA_AT(PixelRect, top, 4);
ONDULA_AT(PixelRect, right, 8);
ONDULA_AT(PixelRect, bottom, 12);
ONDULA_SIZE(Pixel8, 4);
ONDULA_AT(Pixel8, alpha, 0);
ONDULA_AT(Pixel8, red, 1);
ONDULA_AT(Pixel8, green, 2);
ONDULA_AT(Pixel8, blue, 3);
ONDULA_SIZE(Pixel16, 8);
ONDULA_AT(Pixel16, alpha, 0);
ONDULA_AT(Pixel16, red, 2);
ONDULA_AT(Pixel16, green, 4);
ONDULA_AT(Pixel16, blue, 6);

ONDULA_SIZE(ImageBuffer, 32 + ONDULA_P);
ONDULA_AT(ImageBuffer, flags, 0);
ONDULA_AT(ImageBuffer, width, 4);
ONDULA_AT(ImageBuffer, height, 8);
ONDULA_AT(ImageBuffer, row_bytes, 12);
ONDULA_AT(ImageBuffer, data, 16);
ONDULA_AT(ImageBuffer, extent_hint, 16 + ONDULA_P);

ONDULA_AT(SamplingParams, src, 0);
ONDULA_AT(SamplingParams, x_radius, ONDULA_P);
ONDULA_AT(SamplingParams, y_radius, ONDULA_P + 4);
ONDULA_AT(SamplingParams, area, ONDULA_P + 8);
ONDULA_AT(SamplingParams, quality, ONDULA_P + 12);
ONDULA_AT(SamplingParams, mode_flags, ONDULA_P + 16);
ONDULA_AT(SamplingParams, reserved, ONDULA_P + 20);

ONDULA_SIZE(SamplerPair, 4 * ONDULA_P);
ONDULA_AT(SamplerPair, point_record, 0);
ONDULA_AT(SamplerPair, point_sample, ONDULA_P);
ONDULA_AT(SamplerPair, area_record, 2 * ONDULA_P);
ONDULA_AT(SamplerPair, area_sample, 3 * ONDULA_P);

/* The service table: one pointer a service, in this order. */
ONDULA_SIZE(HostServices, 19 * ONDULA_P);
ONDULA_AT(HostServices, new_handle, 0);
ONDULA_AT(HostServices, lock_handle, 1 * ONDULA_P);
ONDULA_AT(HostServices, unlock_handle, 2 * ONDULA_P);
ONDULA_AT(HostServices, dispose_handle, 3 * ONDULA_P);
ONDULA_AT(HostServices, get_callback, 4 * ONDULA_P);
ONDULA_AT(HostServices, copy_image, 5 * ONDULA_P);
ONDULA_AT(HostServices, format_text, 6 * ONDULA_P);
ONDULA_AT(HostServices, copy_text, 7 * ONDULA_P);
ONDULA_AT(HostServices, sin_fn, 8 * ONDULA_P);
ONDULA_AT(HostServices, floor_fn, 9 * ONDULA_P);
ONDULA_AT(HostServices, ceil_fn, 10 * ONDULA_P);
ONDULA_AT(HostServices, fabs_fn, 11 * ONDULA_P);
ONDULA_AT(HostServices, hypot_fn, 12 * ONDULA_P);
ONDULA_AT(HostServices, point_sample_8, 13 * ONDULA_P);
ONDULA_AT(HostServices, area_sample_8, 14 * ONDULA_P);
ONDULA_AT(HostServices, point_sample_16, 15 * ONDULA_P);
ONDULA_AT(HostServices, area_sample_16, 16 * ONDULA_P);
ONDULA_AT(HostServices, iterate_8, 17 * ONDULA_P);
ONDULA_AT(HostServices, iterate_16, 18 * ONDULA_P);

ONDULA_SIZE(ParamSlider, 92);
ONDULA_AT(ParamSlider, value, 0);
ONDULA_AT(ParamSlider, texts, 4);
ONDULA_AT(ParamSlider, valid_min, 68);
ONDULA_AT(ParamSlider, valid_max, 72);
ONDULA_AT(ParamSlider, slider_min, 76);
ONDULA_AT(ParamSlider, slider_max, 80);
ONDULA_AT(ParamSlider, dflt, 84);
ONDULA_AT(ParamSlider, display, 88);
ONDULA_SIZE(ParamPoint, 20);
ONDULA_AT(ParamPoint, x_value, 0);
ONDULA_AT(ParamPoint, y_value, 4);
ONDULA_AT(ParamPoint, flag, 8);
ONDULA_AT(ParamPoint, x_default, 12);
ONDULA_AT(ParamPoint, y_default, 16);
ONDULA_SIZE(ParamPopup, 8 + ONDULA_P);
ONDULA_AT(ParamPopup, value, 0);
ONDULA_AT(ParamPopup, count, 4);
ONDULA_AT(ParamPopup, dflt, 6);
ONDULA_AT(ParamPopup, choices, 8);
ONDULA_SIZE(ParamAngle, 8);
ONDULA_AT(ParamAngle, value, 0);
ONDULA_AT(ParamAngle, dflt, 4);
/* The union is as long as its longest member, the slider, rounded up to
 * the alignment of the pointers in the others. */
ONDULA_SIZE(ParamRecord, 40 + (92 + ONDULA_P - 1) / ONDULA_P * ONDULA_P);
ONDULA_AT(ParamRecord, type, 0);
ONDULA_AT(ParamRecord, name, 4);
ONDULA_AT(ParamRecord, flags, 36);
ONDULA_AT(ParamRecord, u, 40);

ONDULA_SIZE(CallContext, 7 * ONDULA_P + 40);
ONDULA_AT(CallContext, add_param, 0);
ONDULA_AT(CallContext, load_string_table, ONDULA_P);
ONDULA_AT(CallContext, get_string, 2 * ONDULA_P);
ONDULA_AT(CallContext, release_string_table, 3 * ONDULA_P);
ONDULA_AT(CallContext, services, 4 * ONDULA_P);
ONDULA_AT(CallContext, effect_handle, 5 * ONDULA_P);
ONDULA_AT(CallContext, current_time, 6 * ONDULA_P);
ONDULA_AT(CallContext, time_scale, 6 * ONDULA_P + 4);
ONDULA_AT(CallContext, output_origin_x, 6 * ONDULA_P + 8);
ONDULA_AT(CallContext, output_origin_y, 6 * ONDULA_P + 12);
ONDULA_AT(CallContext, downsample_x, 6 * ONDULA_P + 16);
ONDULA_AT(CallContext, downsample_y, 6 * ONDULA_P + 24);
ONDULA_AT(CallContext, pixel_aspect_ratio, 6 * ONDULA_P + 32);
ONDULA_AT(CallContext, global_data, 6 * ONDULA_P + 40);

ONDULA_SIZE(CallResult, 2 * ONDULA_P + 24 + MessageSize);
ONDULA_AT(CallResult, version, 0);
ONDULA_AT(CallResult, global_data, ONDULA_P);
ONDULA_AT(CallResult, param_count, 2 * ONDULA_P);
ONDULA_AT(CallResult, width, 2 * ONDULA_P + 4);
ONDULA_AT(CallResult, height, 2 * ONDULA_P + 8);
ONDULA_AT(CallResult, origin_x, 2 * ONDULA_P + 12);
ONDULA_AT(CallResult, origin_y, 2 * ONDULA_P + 16);
ONDULA_AT(CallResult, flags, 2 * ONDULA_P + 20);
ONDULA_AT(CallResult, message, 2 * ONDULA_P + 24);

#undef ONDULA_SIZE
#undef ONDULA_AT
#undef ONDULA_P
#undef ONDULA_LAYOUT

#ifdef __cplusplus
}
#endif

#endif
