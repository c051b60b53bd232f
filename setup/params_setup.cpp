/*
 * Declares the effect's parameters to the host one at a time through a single record. For each
 * one, Begin sets type and name, the fields of that type are filled in, and Add passes the record
 * to the host, whose first error ends the sequence. Fields keep their values from one declaration
 * to the next, so the order of the blocks matters as well as their content. Names are read through
 * the string table held in the global data; without it they come out empty.
 */
#include "setup/params_setup.h"

#include <cstring>

#include "setup/string_table.h"

namespace ondula {
namespace {

constexpr Fixed FixedFromInt(int32_t value) { return value * FIXED_ONE; }

// The flags word Wave Speed is declared with; every other declaration has 0.
constexpr uint32_t WaveSpeedFlags = 4;

struct SliderDecl {
    Fixed value;  // also the default
    // Wave Speed shows the two ranges apart: it accepts -15 to 15 while its control spans -6 to 6.
    Fixed valid_min, valid_max;
    Fixed slider_min, slider_max;
};

class Declarer {
public:
    explicit Declarer(CallContext *context) : context_(context)
    {
        // Cleared once: each declaration writes its own fields over what the
        // previous one left, and the host copies the record at every call.
        std::memset(&record_, 0, sizeof record_);
    }

    void Begin(int32_t type, int32_t name_string)
    {
        record_.type = type;
        // Bounded by the field: a longer localized name is cut, not spilled.
        context_->services->copy_text(record_.name, ParamNameSize,
                                      GetString(context_, name_string));
    }

    void Slider(const SliderDecl &decl)
    {
        ParamSlider &slider = record_.u.slider;
        slider.value = decl.value;
        // The union may still hold a point or popup here, so both texts are ended again at their
        // first byte.
        slider.texts[0][0] = '\0';
        slider.texts[1][0] = '\0';
        slider.valid_min = decl.valid_min;
        slider.valid_max = decl.valid_max;
        slider.slider_min = decl.slider_min;
        slider.slider_max = decl.slider_max;
        slider.dflt = decl.value;
        slider.display[0] = 1;
        slider.display[1] = 0;
    }

    ParamRecord &Record() { return record_; }

    int32_t Add()
    {
        return context_->add_param(context_->effect_handle, -1, &record_);
    }

private:
    CallContext *context_;
    ParamRecord record_;
};

}  // namespace

int32_t ParamsSetup(CallContext *context, CallResult *result)
{
    Declarer decl(context);
    ParamRecord &record = decl.Record();
    int32_t err = ErrNone;

    decl.Begin(ParamTypeSlider, StringRadius);
    decl.Slider({0, 0, FixedFromInt(100), 0, FixedFromInt(100)});
    err = decl.Add();
    if (err != ErrNone)
        return err;

    decl.Begin(ParamTypePoint, StringCenter);
    record.u.point.x_value = FixedFromInt(50);
    record.u.point.y_value = FixedFromInt(50);
    record.u.point.flag = 0;
    record.u.point.x_default = FixedFromInt(50);
    record.u.point.y_default = FixedFromInt(50);
    err = decl.Add();
    if (err != ErrNone)
        return err;

    decl.Begin(ParamTypePopup, StringConversion);
    record.u.popup.value = 1;
    // Must match the number of parts between the bars in the choices text; values count from 1, so
    // 1 is Asymmetric.
    record.u.popup.count = 2;
    record.u.popup.dflt = 1;
    // The host's own text, handed over as it is: "Asymmetric|Symmetric".
    record.u.popup.choices = GetString(context, StringConversionChoices);
    err = decl.Add();
    if (err != ErrNone)
        return err;

    decl.Begin(ParamTypeSlider, StringWaveSpeed);
    decl.Slider({FixedFromInt(1), FixedFromInt(-15), FixedFromInt(15),
                 FixedFromInt(-6), FixedFromInt(6)});
    // Neither Begin nor Slider touches the flags, so this value lasts until the next block clears
    // it.
    record.flags = WaveSpeedFlags;
    err = decl.Add();
    if (err != ErrNone)
        return err;

    decl.Begin(ParamTypeSlider, StringWaveWidth);
    decl.Slider({FixedFromInt(20), FixedFromInt(2), FixedFromInt(100),
                 FixedFromInt(2), FixedFromInt(100)});
    // Wave Height and Phase inherit this 0.
    record.flags = 0;
    err = decl.Add();
    if (err != ErrNone)
        return err;

    decl.Begin(ParamTypeSlider, StringWaveHeight);
    decl.Slider({FixedFromInt(20), 0, FixedFromInt(400), 0, FixedFromInt(100)});
    err = decl.Add();
    if (err != ErrNone)
        return err;

    decl.Begin(ParamTypeAngle, StringPhase);
    record.u.angle.value = 0;
    record.u.angle.dflt = 0;
    err = decl.Add();
    if (err != ErrNone)
        return err;

    // Not reached after a failed Add, which leaves the count as it was.
    result->param_count = ParamCount;
    return ErrNone;
}

}  // namespace ondula
