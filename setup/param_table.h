// The effect's parameters: one row each, in the order ParamsSetup declares
// them, which is also their order in every ParamList. ParamsSetup declares
// exactly these rows, and the string table holds their names and choices:
// a parameter is added here, and nowhere else in the effect.
//
// Hosts store projects by these names (Kdenlive) and by this order
// (Shotcut): a name or a place, once released, does not change.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_interface.h"

namespace ondula {

// Fields a row does not name are 0.
struct ParamDeclaration {
    int32_t number = 0;          // its place in the ParamList: ParamRadius, ...
    int32_t type = 0;            // ParamTypeSlider, ParamTypePoint, ParamTypePopup, ParamTypeAngle
    const char *name = nullptr;  // the string table's text: key, "=", the default name
    uint32_t flags = 0;          // the record's flags word
    // Slider: value, ranges and display settings; angle: value in degrees;
    // point: the x and y values (percent of the layer); popup: the choice,
    // numbered from 1. The default is the value.
    Fixed value = 0;
    Fixed y_value = 0;
    Fixed valid_min = 0, valid_max = 0;
    Fixed slider_min = 0, slider_max = 0;
    int16_t display[2] = {0, 0};
    uint8_t point_flag = 0;
    int16_t choice_count = 0;
    const char *choices = nullptr;  // popup: the string table's text, choices split by "|"
};

constexpr Fixed FixedFromInt(int32_t value)
{
    return value * FIXED_ONE;
}

inline constexpr ParamDeclaration OndulaParams[] = {
    {.number = ParamRadius,
     .type = ParamTypeSlider,
     .name = "$$$/KV/Ondula/LStr/0001=Radius",
     .valid_max = FixedFromInt(100),
     .slider_max = FixedFromInt(100),
     .display = {1, 0}},
    {.number = ParamCenter,
     .type = ParamTypePoint,
     .name = "$$$/KV/Ondula/LStr/0002=Center of Ondula",
     .value = FixedFromInt(50),
     .y_value = FixedFromInt(50)},
    {.number = ParamConversion,
     .type = ParamTypePopup,
     .name = "$$$/KV/Ondula/LStr/0003=Type of Conversion",
     .value = 1,
     .choice_count = 2,
     .choices = "$$$/KV/Ondula/LStr/0004=Asymmetric|Symmetric"},
    {.number = ParamWaveSpeed,
     .type = ParamTypeSlider,
     .name = "$$$/KV/Ondula/LStr/0005=Wave Speed",
     .flags = 4,
     .value = FixedFromInt(1),
     .valid_min = FixedFromInt(-15),
     .valid_max = FixedFromInt(15),
     .slider_min = FixedFromInt(-6),
     .slider_max = FixedFromInt(6),
     .display = {1, 0}},
    {.number = ParamWaveWidth,
     .type = ParamTypeSlider,
     .name = "$$$/KV/Ondula/LStr/0006=Wave Width",
     .value = FixedFromInt(20),
     .valid_min = FixedFromInt(2),
     .valid_max = FixedFromInt(100),
     .slider_min = FixedFromInt(2),
     .slider_max = FixedFromInt(100),
     .display = {1, 0}},
    {.number = ParamWaveHeight,
     .type = ParamTypeSlider,
     .name = "$$$/KV/Ondula/LStr/0007=Wave Height",
     .value = FixedFromInt(20),
     .valid_max = FixedFromInt(400),
     .slider_max = FixedFromInt(100),
     .display = {1, 0}},
    {.number = ParamPhase, .type = ParamTypeAngle, .name = "$$$/KV/Ondula/LStr/0008=Ondula Phase"},
};

inline constexpr std::size_t OndulaParamCount = sizeof OndulaParams / sizeof OndulaParams[0];

// The string numbers: 0 is the About text; then each parameter's name, a
// popup's choices right after its name; then the buffer message.
constexpr int32_t NameString(std::size_t row)
{
    int32_t number = 1;
    for (std::size_t i = 0; i < row; ++i)
        number += OndulaParams[i].choices != nullptr ? 2 : 1;
    return number;
}
constexpr int32_t ChoicesString(std::size_t row)
{
    return NameString(row) + 1;
}

static_assert(OndulaParamCount + 1 == ParamCount);
static_assert(
    [] {
        for (std::size_t i = 0; i < OndulaParamCount; ++i)
            if (OndulaParams[i].number != static_cast<int32_t>(i) + 1 ||
                (OndulaParams[i].type == ParamTypePopup) != (OndulaParams[i].choices != nullptr))
                return false;
        return true;
    }(),
    "rows in ParamList order, choices for the popups only");

}  // namespace ondula
