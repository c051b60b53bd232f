/*
 * The OpenFX C API as Ondula's OpenFX plug-in uses it: the entry records,
 * the property, image effect, parameter, memory, multithread and message
 * suites, and the names of the actions and properties we read or set. Only
 * what the plug-in (and its test driver) needs is declared; the strings are
 * the API's published names, which every host matches byte for byte.
 *
 * Conventions of the API, for the reader of the plug-in:
 *  - Every call returns an OfxStatus, kOfxStatOK (0) on success.
 *  - Canonical coordinates: the origin at the bottom left, y up, one unit a
 *    full-resolution pixel wide times the pixel aspect ratio.
 *  - Pixel coordinates: canonical times the render scale (x also divided
 *    by the pixel aspect). An image's data points at the pixel (x1, y1) of
 *    its bounds, the bottom-left one; row_bytes may be negative.
 *  - Rectangles are half-open: x1 <= x < x2, y1 <= y < y2.
 *  - Suites are tables of function pointers fetched by name and version;
 *    a host that lacks one answers null.
 */
#ifndef ONDULA_OFX_API_H
#define ONDULA_OFX_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef int OfxStatus;
typedef double OfxTime;

typedef struct OfxPropertySetStruct *OfxPropertySetHandle;
typedef struct OfxImageEffectStruct *OfxImageEffectHandle;
typedef struct OfxImageClipStruct *OfxImageClipHandle;
typedef struct OfxImageMemoryStruct *OfxImageMemoryHandle;
typedef struct OfxParamStruct *OfxParamHandle;
typedef struct OfxParamSetStruct *OfxParamSetHandle;
typedef struct OfxMutex *OfxMutexHandle;

/* Status codes. */
#define kOfxStatOK 0
#define kOfxStatFailed 1
#define kOfxStatErrFatal 2
#define kOfxStatErrUnknown 3
#define kOfxStatErrMissingHostFeature 4
#define kOfxStatErrUnsupported 5
#define kOfxStatErrExists 6
#define kOfxStatErrFormat 7
#define kOfxStatErrMemory 8
#define kOfxStatErrBadHandle 9
#define kOfxStatErrBadIndex 10
#define kOfxStatErrValue 11
#define kOfxStatReplyYes 12
#define kOfxStatReplyNo 13
#define kOfxStatReplyDefault 14
#define kOfxStatErrImageFormat 1000

typedef struct OfxRangeD {
    double min;
    double max;
} OfxRangeD;

typedef struct OfxPointD {
    double x;
    double y;
} OfxPointD;

typedef struct OfxRectI {
    int x1;
    int y1;
    int x2;
    int y2;
} OfxRectI;

typedef struct OfxRectD {
    double x1;
    double y1;
    double x2;
    double y2;
} OfxRectD;

/* What the host hands the plug-in before any action: its own property set
 * and the way to its suites. */
typedef struct OfxHost {
    OfxPropertySetHandle host;
    const void *(*fetchSuite)(OfxPropertySetHandle host, const char *suiteName, int suiteVersion);
} OfxHost;

/* Every action arrives here: its name, the handle it concerns (the
 * descriptor or the instance) and two property sets, either of which may
 * be null. */
typedef OfxStatus(OfxPluginEntryPoint)(const char *action, const void *handle,
                                       OfxPropertySetHandle inArgs, OfxPropertySetHandle outArgs);

/* One plug-in of the binary, as OfxGetPlugin returns it. */
typedef struct OfxPlugin {
    const char *pluginApi;
    int apiVersion;
    const char *pluginIdentifier;
    unsigned int pluginVersionMajor;
    unsigned int pluginVersionMinor;
    void (*setHost)(OfxHost *host);
    OfxPluginEntryPoint *mainEntry;
} OfxPlugin;

/* The two functions a binary exports. */
typedef int (*OfxGetNumberOfPluginsFunction)(void);
typedef OfxPlugin *(*OfxGetPluginFunction)(int nth);

/* The image effect API and the version of it we speak. */
#define kOfxImageEffectPluginApi "OfxImageEffectPluginAPI"
#define kOfxImageEffectPluginApiVersion 1

/* ---- Suites -------------------------------------------------------- */

#define kOfxPropertySuite "OfxPropertySuite"
typedef struct OfxPropertySuiteV1 {
    OfxStatus (*propSetPointer)(OfxPropertySetHandle properties, const char *property, int index,
                                void *value);
    OfxStatus (*propSetString)(OfxPropertySetHandle properties, const char *property, int index,
                               const char *value);
    OfxStatus (*propSetDouble)(OfxPropertySetHandle properties, const char *property, int index,
                               double value);
    OfxStatus (*propSetInt)(OfxPropertySetHandle properties, const char *property, int index,
                            int value);
    OfxStatus (*propSetPointerN)(OfxPropertySetHandle properties, const char *property, int count,
                                 void *const *value);
    OfxStatus (*propSetStringN)(OfxPropertySetHandle properties, const char *property, int count,
                                const char *const *value);
    OfxStatus (*propSetDoubleN)(OfxPropertySetHandle properties, const char *property, int count,
                                const double *value);
    OfxStatus (*propSetIntN)(OfxPropertySetHandle properties, const char *property, int count,
                             const int *value);
    OfxStatus (*propGetPointer)(OfxPropertySetHandle properties, const char *property, int index,
                                void **value);
    OfxStatus (*propGetString)(OfxPropertySetHandle properties, const char *property, int index,
                               const char **value);
    OfxStatus (*propGetDouble)(OfxPropertySetHandle properties, const char *property, int index,
                               double *value);
    OfxStatus (*propGetInt)(OfxPropertySetHandle properties, const char *property, int index,
                            int *value);
    OfxStatus (*propGetPointerN)(OfxPropertySetHandle properties, const char *property, int count,
                                 void **value);
    OfxStatus (*propGetStringN)(OfxPropertySetHandle properties, const char *property, int count,
                                const char **value);
    OfxStatus (*propGetDoubleN)(OfxPropertySetHandle properties, const char *property, int count,
                                double *value);
    OfxStatus (*propGetIntN)(OfxPropertySetHandle properties, const char *property, int count,
                             int *value);
    OfxStatus (*propReset)(OfxPropertySetHandle properties, const char *property);
    OfxStatus (*propGetDimension)(OfxPropertySetHandle properties, const char *property,
                                  int *count);
} OfxPropertySuiteV1;

#define kOfxImageEffectSuite "OfxImageEffectSuite"
typedef struct OfxImageEffectSuiteV1 {
    OfxStatus (*getPropertySet)(OfxImageEffectHandle imageEffect, OfxPropertySetHandle *propHandle);
    OfxStatus (*getParamSet)(OfxImageEffectHandle imageEffect, OfxParamSetHandle *paramSet);
    OfxStatus (*clipDefine)(OfxImageEffectHandle imageEffect, const char *name,
                            OfxPropertySetHandle *propertySet);
    OfxStatus (*clipGetHandle)(OfxImageEffectHandle imageEffect, const char *name,
                               OfxImageClipHandle *clip, OfxPropertySetHandle *propertySet);
    OfxStatus (*clipGetPropertySet)(OfxImageClipHandle clip, OfxPropertySetHandle *propHandle);
    /* region: null for the whole region of interest. */
    OfxStatus (*clipGetImage)(OfxImageClipHandle clip, OfxTime time, const OfxRectD *region,
                              OfxPropertySetHandle *imageHandle);
    OfxStatus (*clipReleaseImage)(OfxPropertySetHandle imageHandle);
    OfxStatus (*clipGetRegionOfDefinition)(OfxImageClipHandle clip, OfxTime time, OfxRectD *bounds);
    /* Non-zero when the host wants the render given up. */
    int (*abort)(OfxImageEffectHandle imageEffect);
    OfxStatus (*imageMemoryAlloc)(OfxImageEffectHandle instanceHandle, size_t nBytes,
                                  OfxImageMemoryHandle *memoryHandle);
    OfxStatus (*imageMemoryFree)(OfxImageMemoryHandle memoryHandle);
    OfxStatus (*imageMemoryLock)(OfxImageMemoryHandle memoryHandle, void **returnedPtr);
    OfxStatus (*imageMemoryUnlock)(OfxImageMemoryHandle memoryHandle);
} OfxImageEffectSuiteV1;

#define kOfxParameterSuite "OfxParameterSuite"
/* The value functions are variadic: one pointer (get) or value (set) per
 * dimension, doubles as double, choices and integers as int. */
typedef struct OfxParameterSuiteV1 {
    OfxStatus (*paramDefine)(OfxParamSetHandle paramSet, const char *paramType, const char *name,
                             OfxPropertySetHandle *propertySet);
    OfxStatus (*paramGetHandle)(OfxParamSetHandle paramSet, const char *name, OfxParamHandle *param,
                                OfxPropertySetHandle *propertySet);
    OfxStatus (*paramSetGetPropertySet)(OfxParamSetHandle paramSet,
                                        OfxPropertySetHandle *propHandle);
    OfxStatus (*paramGetPropertySet)(OfxParamHandle param, OfxPropertySetHandle *propHandle);
    OfxStatus (*paramGetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramGetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetDerivative)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetIntegral)(OfxParamHandle paramHandle, OfxTime time1, OfxTime time2, ...);
    OfxStatus (*paramSetValue)(OfxParamHandle paramHandle, ...);
    OfxStatus (*paramSetValueAtTime)(OfxParamHandle paramHandle, OfxTime time, ...);
    OfxStatus (*paramGetNumKeys)(OfxParamHandle paramHandle, unsigned int *numberOfKeys);
    OfxStatus (*paramGetKeyTime)(OfxParamHandle paramHandle, unsigned int nthKey, OfxTime *time);
    OfxStatus (*paramGetKeyIndex)(OfxParamHandle paramHandle, OfxTime time, int direction,
                                  int *index);
    OfxStatus (*paramDeleteKey)(OfxParamHandle paramHandle, OfxTime time);
    OfxStatus (*paramDeleteAllKeys)(OfxParamHandle paramHandle);
    OfxStatus (*paramCopy)(OfxParamHandle paramTo, OfxParamHandle paramFrom, OfxTime dstOffset,
                           const OfxRangeD *frameRange);
    OfxStatus (*paramEditBegin)(OfxParamSetHandle paramSet, const char *name);
    OfxStatus (*paramEditEnd)(OfxParamSetHandle paramSet);
} OfxParameterSuiteV1;

#define kOfxMemorySuite "OfxMemorySuite"
typedef struct OfxMemorySuiteV1 {
    OfxStatus (*memoryAlloc)(void *handle, size_t nBytes, void **allocatedData);
    OfxStatus (*memoryFree)(void *allocatedData);
} OfxMemorySuiteV1;

#define kOfxMultiThreadSuite "OfxMultiThreadSuite"
/* Runs on each of the host's threads with its index below threadMax. */
typedef void(OfxThreadFunctionV1)(unsigned int threadIndex, unsigned int threadMax,
                                  void *customArg);
typedef struct OfxMultiThreadSuiteV1 {
    /* Returns when every thread has run func. */
    OfxStatus (*multiThread)(OfxThreadFunctionV1 func, unsigned int nThreads, void *customArg);
    OfxStatus (*multiThreadNumCPUs)(unsigned int *nCPUs);
    OfxStatus (*multiThreadIndex)(unsigned int *threadIndex);
    int (*multiThreadIsSpawnedThread)(void);
    OfxStatus (*mutexCreate)(OfxMutexHandle *mutex, int lockCount);
    OfxStatus (*mutexDestroy)(const OfxMutexHandle mutex);
    OfxStatus (*mutexLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexUnLock)(const OfxMutexHandle mutex);
    OfxStatus (*mutexTryLock)(const OfxMutexHandle mutex);
} OfxMultiThreadSuiteV1;

#define kOfxMessageSuite "OfxMessageSuite"
#define kOfxMessageFatal "OfxMessageFatal"
#define kOfxMessageError "OfxMessageError"
#define kOfxMessageWarning "OfxMessageWarning"
#define kOfxMessageMessage "OfxMessageMessage"
#define kOfxMessageLog "OfxMessageLog"
/* format is printf's; version 2 adds a message that stays on the instance
 * until cleared. Version 1 is the first member alone. */
typedef struct OfxMessageSuiteV2 {
    OfxStatus (*message)(void *handle, const char *messageType, const char *messageId,
                         const char *format, ...);
    OfxStatus (*setPersistentMessage)(void *handle, const char *messageType, const char *messageId,
                                      const char *format, ...);
    OfxStatus (*clearPersistentMessage)(void *handle);
} OfxMessageSuiteV2;

/* ---- Actions ------------------------------------------------------- */

#define kOfxActionLoad "OfxActionLoad"
#define kOfxActionDescribe "OfxActionDescribe"
#define kOfxActionUnload "OfxActionUnload"
#define kOfxActionPurgeCaches "OfxActionPurgeCaches"
#define kOfxActionCreateInstance "OfxActionCreateInstance"
#define kOfxActionDestroyInstance "OfxActionDestroyInstance"
#define kOfxActionInstanceChanged "OfxActionInstanceChanged"
#define kOfxImageEffectActionDescribeInContext "OfxImageEffectActionDescribeInContext"
#define kOfxImageEffectActionGetRegionOfDefinition "OfxImageEffectActionGetRegionOfDefinition"
#define kOfxImageEffectActionGetRegionsOfInterest "OfxImageEffectActionGetRegionsOfInterest"
#define kOfxImageEffectActionGetClipPreferences "OfxImageEffectActionGetClipPreferences"
#define kOfxImageEffectActionIsIdentity "OfxImageEffectActionIsIdentity"
#define kOfxImageEffectActionRender "OfxImageEffectActionRender"
#define kOfxImageEffectActionBeginSequenceRender "OfxImageEffectActionBeginSequenceRender"
#define kOfxImageEffectActionEndSequenceRender "OfxImageEffectActionEndSequenceRender"

/* ---- Properties ---------------------------------------------------- */

/* General. */
#define kOfxPropAPIVersion "OfxPropAPIVersion"
#define kOfxPropTime "OfxPropTime"
#define kOfxPropType "OfxPropType"
#define kOfxPropName "OfxPropName"
#define kOfxPropLabel "OfxPropLabel"
#define kOfxPropShortLabel "OfxPropShortLabel"
#define kOfxPropLongLabel "OfxPropLongLabel"
#define kOfxPropVersion "OfxPropVersion"
#define kOfxPropVersionLabel "OfxPropVersionLabel"
#define kOfxPropPluginDescription "OfxPropPluginDescription"
#define kOfxPropInstanceData "OfxPropInstanceData"
#define kOfxPropIsInteractive "OfxPropIsInteractive"
#define kOfxPropChangeReason "OfxPropChangeReason"
#define kOfxPluginPropFilePath "OfxPluginPropFilePath"

/* Pixel depths and components. */
#define kOfxBitDepthNone "OfxBitDepthNone"
#define kOfxBitDepthByte "OfxBitDepthByte"
#define kOfxBitDepthShort "OfxBitDepthShort"
#define kOfxBitDepthHalf "OfxBitDepthHalf"
#define kOfxBitDepthFloat "OfxBitDepthFloat"
#define kOfxImageComponentNone "OfxImageComponentNone"
#define kOfxImageComponentRGBA "OfxImageComponentRGBA"
#define kOfxImageComponentRGB "OfxImageComponentRGB"
#define kOfxImageComponentAlpha "OfxImageComponentAlpha"

/* Contexts, clips and what the host is. */
#define kOfxImageEffectContextFilter "OfxImageEffectContextFilter"
#define kOfxImageEffectContextGeneral "OfxImageEffectContextGeneral"
#define kOfxImageEffectPropContext "OfxImageEffectPropContext"
#define kOfxImageEffectOutputClipName "Output"
#define kOfxImageEffectSimpleSourceClipName "Source"
#define kOfxTypeImageEffectHost "OfxTypeImageEffectHost"
#define kOfxTypeImageEffect "OfxTypeImageEffect"
#define kOfxTypeImageEffectInstance "OfxTypeImageEffectInstance"
#define kOfxTypeClip "OfxTypeClip"
#define kOfxTypeImage "OfxTypeImage"

/* The effect's descriptor. */
#define kOfxImageEffectPluginPropGrouping "OfxImageEffectPluginPropGrouping"
#define kOfxImageEffectPropSupportedContexts "OfxImageEffectPropSupportedContexts"
#define kOfxImageEffectPropSupportedPixelDepths "OfxImageEffectPropSupportedPixelDepths"
#define kOfxImageEffectPropSupportedComponents "OfxImageEffectPropSupportedComponents"
#define kOfxImageEffectPropSupportsMultiResolution "OfxImageEffectPropSupportsMultiResolution"
#define kOfxImageEffectPropSupportsTiles "OfxImageEffectPropSupportsTiles"
#define kOfxImageEffectPropTemporalClipAccess "OfxImageEffectPropTemporalClipAccess"
/* The published string differs from the name: "...PropMultipleClipDepths". */
#define kOfxImageEffectPropSupportsMultipleClipDepths "OfxImageEffectPropMultipleClipDepths"
#define kOfxImageEffectPropSupportsMultipleClipPARs "OfxImageEffectPropSupportsMultipleClipPARs"
#define kOfxImageEffectPluginPropSingleInstance "OfxImageEffectPluginPropSingleInstance"
#define kOfxImageEffectPluginPropHostFrameThreading "OfxImageEffectPluginPropHostFrameThreading"
#define kOfxImageEffectPluginPropFieldRenderTwiceAlways                                            \
    "OfxImageEffectPluginPropFieldRenderTwiceAlways"
#define kOfxImageEffectPluginRenderThreadSafety "OfxImageEffectPluginRenderThreadSafety"
#define kOfxImageEffectRenderUnsafe "OfxImageEffectRenderUnsafe"
#define kOfxImageEffectRenderInstanceSafe "OfxImageEffectRenderInstanceSafe"
#define kOfxImageEffectRenderFullySafe "OfxImageEffectRenderFullySafe"
#define kOfxImageEffectPropSupportsOverlays "OfxImageEffectPropSupportsOverlays"

/* Clips. */
#define kOfxImageClipPropOptional "OfxImageClipPropOptional"
#define kOfxImageClipPropIsMask "OfxImageClipPropIsMask"
#define kOfxImageClipPropConnected "OfxImageClipPropConnected"
#define kOfxImageClipPropFieldExtraction "OfxImageClipPropFieldExtraction"
#define kOfxImageClipPropFieldOrder "OfxImageClipPropFieldOrder"
#define kOfxImageClipPropUnmappedPixelDepth "OfxImageClipPropUnmappedPixelDepth"
#define kOfxImageEffectPropPixelDepth "OfxImageEffectPropPixelDepth"
#define kOfxImageEffectPropComponents "OfxImageEffectPropComponents"
#define kOfxImageEffectPropPreMultiplication "OfxImageEffectPropPreMultiplication"
#define kOfxImageOpaque "OfxImageOpaque"
#define kOfxImagePreMultiplied "OfxImageAlphaPremultiplied"
#define kOfxImageUnPreMultiplied "OfxImageAlphaUnPremultiplied"
#define kOfxImageEffectPropFrameRate "OfxImageEffectPropFrameRate"
#define kOfxImageEffectFrameVarying "OfxImageEffectFrameVarying"
#define kOfxImageFieldNone "OfxFieldNone"
#define kOfxImageFieldLower "OfxFieldLower"
#define kOfxImageFieldUpper "OfxFieldUpper"
#define kOfxImageFieldBoth "OfxFieldBoth"
#define kOfxImageFieldSingle "OfxFieldSingle"
#define kOfxImageFieldDoubled "OfxFieldDoubled"
/* Clip preferences and regions of interest are per clip: the name is this
 * prefix with the clip's name after it. */
#define kOfxImageClipPropDepthPrefix "OfxImageClipPropDepth_"
#define kOfxImageClipPropComponentsPrefix "OfxImageClipPropComponents_"
#define kOfxImageClipPropPARPrefix "OfxImageClipPropPAR_"
#define kOfxImageClipPropRoIPrefix "OfxImageClipPropRoI_"

/* Images. */
#define kOfxImagePropData "OfxImagePropData"
#define kOfxImagePropBounds "OfxImagePropBounds"
#define kOfxImagePropRegionOfDefinition "OfxImagePropRegionOfDefinition"
#define kOfxImagePropRowBytes "OfxImagePropRowBytes"
#define kOfxImagePropPixelAspectRatio "OfxImagePropPixelAspectRatio"
#define kOfxImagePropField "OfxImagePropField"
#define kOfxImagePropUniqueIdentifier "OfxImagePropUniqueIdentifier"

/* Action arguments. */
#define kOfxImageEffectPropRenderScale "OfxImageEffectPropRenderScale"
#define kOfxImageEffectPropRenderWindow "OfxImageEffectPropRenderWindow"
#define kOfxImageEffectPropFieldToRender "OfxImageEffectPropFieldToRender"
#define kOfxImageEffectPropRegionOfDefinition "OfxImageEffectPropRegionOfDefinition"
#define kOfxImageEffectPropRegionOfInterest "OfxImageEffectPropRegionOfInterest"
#define kOfxImageEffectPropSequentialRenderStatus "OfxImageEffectPropSequentialRenderStatus"
#define kOfxImageEffectPropInteractiveRenderStatus "OfxImageEffectPropInteractiveRenderStatus"
#define kOfxImageEffectPropProjectSize "OfxImageEffectPropProjectSize"
#define kOfxImageEffectPropProjectOffset "OfxImageEffectPropProjectOffset"
#define kOfxImageEffectPropProjectExtent "OfxImageEffectPropProjectExtent"
#define kOfxImageEffectPropProjectPixelAspectRatio "OfxImageEffectPropPixelAspectRatio"

/* Parameters. */
#define kOfxParamTypeDouble "OfxParamTypeDouble"
#define kOfxParamTypeDouble2D "OfxParamTypeDouble2D"
#define kOfxParamTypeChoice "OfxParamTypeChoice"
#define kOfxParamTypeBoolean "OfxParamTypeBoolean"
#define kOfxParamTypeInteger "OfxParamTypeInteger"
#define kOfxParamPropType "OfxParamPropType"
#define kOfxParamPropScriptName "OfxParamPropScriptName"
#define kOfxParamPropHint "OfxParamPropHint"
#define kOfxParamPropDefault "OfxParamPropDefault"
#define kOfxParamPropAnimates "OfxParamPropAnimates"
#define kOfxParamPropCanUndo "OfxParamPropCanUndo"
#define kOfxParamPropPersistent "OfxParamPropPersistant" /* sic: the published string */
#define kOfxParamPropEvaluateOnChange "OfxParamPropEvaluateOnChange"
#define kOfxParamPropMin "OfxParamPropMin"
#define kOfxParamPropMax "OfxParamPropMax"
#define kOfxParamPropDisplayMin "OfxParamPropDisplayMin"
#define kOfxParamPropDisplayMax "OfxParamPropDisplayMax"
#define kOfxParamPropIncrement "OfxParamPropIncrement"
#define kOfxParamPropDigits "OfxParamPropDigits"
#define kOfxParamPropDimensionLabel "OfxParamPropDimensionLabel"
#define kOfxParamPropChoiceOption "OfxParamPropChoiceOption"
#define kOfxParamPropDoubleType "OfxParamPropDoubleType"
#define kOfxParamDoubleTypePlain "OfxParamDoubleTypePlain"
#define kOfxParamDoubleTypeAngle "OfxParamDoubleTypeAngle"
#define kOfxParamDoubleTypeXYAbsolute "OfxParamDoubleTypeXYAbsolute"
#define kOfxParamPropDefaultCoordinateSystem "OfxParamPropDefaultCoordinateSystem"
#define kOfxParamCoordinatesCanonical "OfxParamCoordinatesCanonical"
#define kOfxParamCoordinatesNormalised "OfxParamCoordinatesNormalised"
#define kOfxParamPropHasHostOverlayHandle "OfxParamPropHasHostOverlayHandle"
/* sic: the published string starts with a k. */
#define kOfxParamPropUseHostOverlayHandle "kOfxParamPropUseHostOverlayHandle"
#define kOfxPluginPropParamPageOrder "OfxPluginPropParamPageOrder"
#define kOfxParamTypePage "OfxParamTypePage"
#define kOfxParamPropPageChild "OfxParamPropPageChild"

/* The host's descriptor. */
#define kOfxImageEffectHostPropIsBackground "OfxImageEffectHostPropIsBackground"
#define kOfxParamHostPropSupportsChoiceAnimation "OfxParamHostPropSupportsChoiceAnimation"

/* ---- Layout -------------------------------------------------------- */

/* Checked in C and in C++ wherever this header is included: a member that
 * moved would have the host call the wrong function without a word.
 * Pointers are counted in units of P, so that a 32-bit build checks the
 * same order. */
#ifdef __cplusplus
#define ONDULA_OFX_LAYOUT(condition, what) static_assert(condition, what)
#else
#define ONDULA_OFX_LAYOUT(condition, what) _Static_assert(condition, what)
#endif
#define ONDULA_OFX_P sizeof(void *)
#define ONDULA_OFX_AT(record, field, offset)                                                       \
    ONDULA_OFX_LAYOUT(offsetof(record, field) == (offset), #record "." #field " moved")
#define ONDULA_OFX_SIZE(record, size)                                                              \
    ONDULA_OFX_LAYOUT(sizeof(record) == (size), "the size of " #record " changed")

ONDULA_OFX_SIZE(OfxStatus, 4);
ONDULA_OFX_SIZE(OfxTime, 8);
ONDULA_OFX_SIZE(OfxRangeD, 16);
ONDULA_OFX_AT(OfxRangeD, max, 8);
ONDULA_OFX_SIZE(OfxPointD, 16);
ONDULA_OFX_AT(OfxPointD, y, 8);
ONDULA_OFX_SIZE(OfxRectI, 16);
ONDULA_OFX_AT(OfxRectI, x1, 0);
ONDULA_OFX_AT(OfxRectI, y1, 4);
ONDULA_OFX_AT(OfxRectI, x2, 8);
ONDULA_OFX_AT(OfxRectI, y2, 12);
ONDULA_OFX_SIZE(OfxRectD, 32);
ONDULA_OFX_AT(OfxRectD, x1, 0);
ONDULA_OFX_AT(OfxRectD, y1, 8);
ONDULA_OFX_AT(OfxRectD, x2, 16);
ONDULA_OFX_AT(OfxRectD, y2, 24);

ONDULA_OFX_SIZE(OfxHost, 2 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxHost, host, 0);
ONDULA_OFX_AT(OfxHost, fetchSuite, ONDULA_OFX_P);

/* Two unsigned ints after the third pointer; the function pointers follow
 * at the next pointer boundary. */
ONDULA_OFX_SIZE(OfxPlugin, 5 * ONDULA_OFX_P + 8);
ONDULA_OFX_AT(OfxPlugin, pluginApi, 0);
ONDULA_OFX_AT(OfxPlugin, apiVersion, ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPlugin, pluginIdentifier, 2 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPlugin, pluginVersionMajor, 3 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPlugin, pluginVersionMinor, 3 * ONDULA_OFX_P + 4);
ONDULA_OFX_AT(OfxPlugin, setHost, 3 * ONDULA_OFX_P + 8);
ONDULA_OFX_AT(OfxPlugin, mainEntry, 4 * ONDULA_OFX_P + 8);

/* Suites: one pointer a function, in the published order. */
ONDULA_OFX_SIZE(OfxPropertySuiteV1, 18 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetPointer, 0);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetString, 1 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetDouble, 2 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetInt, 3 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetPointerN, 4 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetStringN, 5 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetDoubleN, 6 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propSetIntN, 7 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetPointer, 8 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetString, 9 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetDouble, 10 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetInt, 11 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetPointerN, 12 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetStringN, 13 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetDoubleN, 14 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetIntN, 15 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propReset, 16 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxPropertySuiteV1, propGetDimension, 17 * ONDULA_OFX_P);

ONDULA_OFX_SIZE(OfxImageEffectSuiteV1, 13 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, getPropertySet, 0);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, getParamSet, 1 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, clipDefine, 2 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, clipGetHandle, 3 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, clipGetPropertySet, 4 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, clipGetImage, 5 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, clipReleaseImage, 6 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, clipGetRegionOfDefinition, 7 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, abort, 8 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, imageMemoryAlloc, 9 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, imageMemoryFree, 10 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, imageMemoryLock, 11 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxImageEffectSuiteV1, imageMemoryUnlock, 12 * ONDULA_OFX_P);

ONDULA_OFX_SIZE(OfxParameterSuiteV1, 18 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramDefine, 0);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetHandle, 1 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramSetGetPropertySet, 2 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetPropertySet, 3 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetValue, 4 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetValueAtTime, 5 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetDerivative, 6 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetIntegral, 7 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramSetValue, 8 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramSetValueAtTime, 9 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetNumKeys, 10 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetKeyTime, 11 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramGetKeyIndex, 12 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramDeleteKey, 13 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramDeleteAllKeys, 14 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramCopy, 15 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramEditBegin, 16 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxParameterSuiteV1, paramEditEnd, 17 * ONDULA_OFX_P);

ONDULA_OFX_SIZE(OfxMemorySuiteV1, 2 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMemorySuiteV1, memoryFree, ONDULA_OFX_P);

ONDULA_OFX_SIZE(OfxMultiThreadSuiteV1, 9 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, multiThread, 0);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, multiThreadNumCPUs, 1 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, multiThreadIndex, 2 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, multiThreadIsSpawnedThread, 3 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, mutexCreate, 4 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, mutexDestroy, 5 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, mutexLock, 6 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, mutexUnLock, 7 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMultiThreadSuiteV1, mutexTryLock, 8 * ONDULA_OFX_P);

ONDULA_OFX_SIZE(OfxMessageSuiteV2, 3 * ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMessageSuiteV2, message, 0);
ONDULA_OFX_AT(OfxMessageSuiteV2, setPersistentMessage, ONDULA_OFX_P);
ONDULA_OFX_AT(OfxMessageSuiteV2, clearPersistentMessage, 2 * ONDULA_OFX_P);

#ifdef __cplusplus
}
#endif

#endif /* ONDULA_OFX_API_H */
