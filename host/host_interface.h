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
enum {
    ErrNone = 0,
    ErrOutOfMemory = 4,
    ErrBufferLimit = 516
};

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

typedef int32_t (*PixelFunction)(void *refcon, int32_t x, int32_t y,
                                 void *in, void *out);

typedef double (*EnvelopeFunction)(double t);
typedef double (*MathFunction1)(double);
typedef double (*MathFunction2)(double, double);

struct CallContext;
struct HostServices;

/* Iteration: calls fn once for every pixel of area; stops at the first
 * non-zero code and returns it. */
typedef int32_t (*IterateFunction)(struct CallContext *context,
                                   int32_t progress_base,
                                   int32_t progress_final,
                                   const ImageBuffer *src,
                                   const PixelRect *area, void *refcon,
                                   PixelFunction fn, ImageBuffer *dst);

/* A depth's sampling pair with the two records its members came from. */
typedef struct SamplerPair {
    const struct HostServices *point_record;
    SampleFunction point_sample;
    const struct HostServices *area_record;
    SampleFunction area_sample;
} SamplerPair;

typedef struct HostServices {
    /* Memory: a handle or null. */
    Handle (*new_handle)(uint64_t size);
    void *(*lock_handle)(Handle handle);
    void (*unlock_handle)(Handle handle);
    void (*dispose_handle)(Handle handle);

    /* Stores the host function callback_id names into *result. */
    int32_t (*get_callback)(void *effect_handle, int32_t quality,
                            int32_t mode_flags, int32_t callback_id,
                            EnvelopeFunction *result);

    int32_t (*copy_image)(void *effect_handle, const ImageBuffer *src,
                          ImageBuffer *dst, const PixelRect *src_rect,
                          const PixelRect *dst_rect);

    /* Text into a bounded buffer, always zero-terminated, never written
     * past buffer_size. format_text replaces each %d with the next value. */
    void (*format_text)(char *buffer, uint32_t buffer_size,
                        const char *format, uint32_t value_count,
                        const int32_t *values);
    void (*copy_text)(char *buffer, uint32_t buffer_size, const char *text);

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

typedef int32_t (*AddParamFunction)(void *effect_handle, int32_t index,
                                    const ParamRecord *record);
/* Replaces *table_ref (the address of a string-table descriptor) with the
 * host's table reference. */
typedef int32_t (*LoadStringTableFunction)(const void **table_ref,
                                           int32_t group_id);
typedef const char *(*GetStringFunction)(const void *table, int32_t number,
                                         int32_t a, int32_t b);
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

typedef int32_t (*EffectMainFunction)(uint32_t selector, CallContext *context,
                                      CallResult *result, ParamList params,
                                      ImageBuffer *output);

#ifdef __cplusplus
}
#endif

#endif
