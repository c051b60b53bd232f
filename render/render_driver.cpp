#include "render/render_driver.h"

#include <algorithm>
#include <atomic>

#include "host/interface_values.h"
#include "render/fast_distance.h"
#include "render/fixed_math.h"
#include "render/pixel_functions.h"
#include "render/pixel_runs.h"
#include "render/wave_render_state.h"
#include "render/wave_tables.h"

namespace ondula {
namespace {

constexpr char BufferMessage[] = "Couldn't allocate buffer for ondula.";

enum class Depth { Eight, Sixteen };

// Owns one table handle: unlocks and disposes of it when the render ends,
// whichever way it ends.
class TableHandle {
public:
    explicit TableHandle(const HostServices *services) : services_(services) {}
    // Runs on early returns too. The handle is null when nothing was allocated; otherwise it is
    // unlocked before it is disposed of.
    ~TableHandle()
    {
        if (handle_ == nullptr)
            return;
        services_->unlock_handle(handle_);
        services_->dispose_handle(handle_);
    }
    // A copy would dispose of the same handle a second time.
    TableHandle(const TableHandle &) = delete;
    TableHandle &operator=(const TableHandle &) = delete;

    // A locked table of `entries` entries of T, or null when the host has
    // no memory for it.
    template <typename T = Fixed>
    T *Allocate(int64_t entries)
    {
        constexpr uint64_t MaxEntries = UINT64_MAX / sizeof(T);
        if (entries <= 0 || static_cast<uint64_t>(entries) > MaxEntries)
            return nullptr;
        handle_ = services_->new_handle(static_cast<uint64_t>(entries) * sizeof(T));
        if (handle_ == nullptr)
            return nullptr;
        services_->lock_handle(handle_);
        return static_cast<T *>(*handle_);  // the handle's first word
    }

private:
    const HostServices *services_;
    Handle handle_ = nullptr;
};

// One id per render in this process: positions a thread kept for one render
// are never read for another whose state lies at the same address.
std::atomic<uint64_t> render_ids{0};

int32_t RenderFrame(Depth depth, CallContext *context, CallResult *result, ParamList params,
                    ImageBuffer *output)
{
    const HostServices *services = context->services;
    const ImageBuffer *input = &params[ParamInput]->u.layer;

    WaveRenderState state{};
    const double par = RatioValue(context->pixel_aspect_ratio);
    if (depth == Depth::Sixteen) {
        state.samplers = {services, services->point_sample_16, services, services->area_sample_16};
    } else {
        state.samplers = {services, services->point_sample_8, services, services->area_sample_8};
    }
    state.sampler = &state.samplers;

    const double dsx = RatioValue(context->downsample_x);
    const double dsy = RatioValue(context->downsample_y);
    state.x_scale = RoundToInt32(dsy / dsx * par * 65536.0);

    const Fixed wave_height = params[ParamWaveHeight]->u.slider.value;
    const Fixed radius_percent = params[ParamRadius]->u.slider.value;
    if (wave_height == 0 || radius_percent == 0)
        return services->copy_image(context->effect_handle, input, output, nullptr, nullptr);

    FillHypotTable(&state.hypot_storage);
    state.hypot_table = &state.hypot_storage;

    state.sin_fn = services->sin_fn;
    EnvelopeFunction envelope = nullptr;
    const int32_t callback_err =
        services->get_callback(context->effect_handle, 1, 0, CallbackEnvelope, &envelope);
    if (callback_err != ErrNone)
        return callback_err;

    state.effect_handle = context->effect_handle;
    state.sampling.src = input;
    state.center_x = params[ParamCenter]->u.point.x_value;
    state.center_y = params[ParamCenter]->u.point.y_value;

    const double diagonal = services->hypot_fn(static_cast<double>(input->width) * par,
                                               static_cast<double>(input->height));
    const double radius = 65536.0 * (diagonal * FixedValue(radius_percent) * 0.01);
    state.radius = RoundToInt32(radius);
    // A layer can be more than 32767 pixels across; the wide radius keeps
    // such a wave whole. A negative one displaces nothing, like 0.
    state.wide_radius = std::clamp<int64_t>(RoundToInt64(radius), 0, MaxWideLength);

    state.origin_x = static_cast<int16_t>(context->output_origin_x);
    state.origin_y = static_cast<int16_t>(context->output_origin_y);

    const double mean = (dsx + dsy) * 0.5;
    state.half_wavelength = FixedValue(params[ParamWaveWidth]->u.slider.value) * mean;
    state.amplitude = RoundToInt32(65536.0 * (mean * (FixedValue(wave_height) * 25.0 / 100.0)));

    const double seconds =
        static_cast<double>(context->current_time) / static_cast<double>(context->time_scale);
    const Fixed angle = PhaseAngle(params[ParamPhase]->u.angle.value);
    state.phase = FixedValue(angle) * 0.017453292519943295 +
                  seconds * FixedValue(params[ParamWaveSpeed]->u.slider.value) * -6.283185307179586;
    state.conversion = params[ParamConversion]->u.popup.value;

    // Entries i and i + 1 exist for every distance below the radius; the wave
    // table also covers the layer's whole diagonal (a radius above 100 percent
    // widens it rather than reading past it).
    const int64_t envelope_entries = TableEntries(state.wide_radius);
    TableHandle envelope_handle(services);
    Fixed *envelope_table = envelope_handle.Allocate(envelope_entries);
    if (envelope_table == nullptr) {
        services->copy_text(result->message, MessageSize, BufferMessage);
        result->flags |= OutFlagShowMessage;
        return ErrOutOfMemory;
    }
    FillEnvelopeTable(envelope_table, envelope_entries, envelope);
    state.envelope_table = envelope_table;

    const int64_t diagonal_fixed =
        std::clamp<int64_t>(RoundToInt64(diagonal * 65536.0), 0, MaxWideLength);
    const int64_t wave_entries = std::max(TableEntries(diagonal_fixed), envelope_entries);
    TableHandle wave_handle(services);
    Fixed *wave_table = wave_handle.Allocate(wave_entries);
    TableHandle run_handle(services);
    PixelFunction pixel_function = FallbackPixelFunction;
    if (wave_table != nullptr) {
        FillWaveTable(wave_table, wave_entries, state.phase, state.half_wavelength, state.amplitude,
                      state.conversion, state.sin_fn);
        state.wave_table = wave_table;
        pixel_function = TablePixelFunction;
        state.exact_products =
            TableProductsExact(wave_table, envelope_table, state.wide_radius, state.conversion);
        state.runs = RunBoundsHold(state, wave_table, envelope_table);
        if (state.runs) {
            pixel_function = HeldTablePixelFunction;
            state.render_id = render_ids.fetch_add(1, std::memory_order_relaxed) + 1;
            for (int i = 0; i <= 256; ++i)
                state.hypot_wide[i] = state.hypot_storage.entries[i];
            // Without memory for it the runs read the two tables.
            const int64_t run_entries = RunTableEntries(state);
            if (double *run_table =
                    run_entries > 0 ? run_handle.Allocate<double>(2 * run_entries) : nullptr) {
                FillRunTable(state, run_table, run_entries);
                state.run_table = run_table;
            }
        }
    }

    const PixelRect &hint = output->extent_hint;
    const PixelRect area = {WrapAdd(hint.left, context->output_origin_x),
                            WrapAdd(hint.top, context->output_origin_y),
                            WrapAdd(hint.right, context->output_origin_x),
                            WrapAdd(hint.bottom, context->output_origin_y)};
    const IterateFunction iterate =
        depth == Depth::Sixteen ? services->iterate_16 : services->iterate_8;
    // The handles' guards free the run table, the wave table, then the
    // envelope table.
    return iterate(context, 0, WrapSub(area.bottom, area.top), nullptr, &area, &state,
                   pixel_function, output);
}

}  // namespace

int32_t Render8(CallContext *context, CallResult *result, ParamList params, ImageBuffer *output)
{
    return RenderFrame(Depth::Eight, context, result, params, output);
}

int32_t Render16(CallContext *context, CallResult *result, ParamList params, ImageBuffer *output)
{
    return RenderFrame(Depth::Sixteen, context, result, params, output);
}

}  // namespace ondula
