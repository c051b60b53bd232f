// The effect's table of localized strings and the one way to read it back.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_interface.h"

namespace ondula {

// One entry of the table handed to the host: the text's address and three
// slots the host owns the meaning of. The end entry has a null text.
struct StringTableEntry {
    const char *text;
    uint64_t slot1;
    uint64_t slot2;
    uint64_t slot3;
};

// The record handed to the load-string-table service.
struct StringTableDescriptor {
    const char *group;  // "FX" and two zero bytes
    uint64_t count;     // the texts and the end entry
    const StringTableEntry *entries;
    uint64_t reserved;
};

// The host reads both as rows of four 8-byte slots.
static_assert(sizeof(StringTableEntry) == 32);
static_assert(offsetof(StringTableEntry, text) == 0 && offsetof(StringTableEntry, slot1) == 8 &&
              offsetof(StringTableEntry, slot2) == 16 && offsetof(StringTableEntry, slot3) == 24);
static_assert(sizeof(StringTableDescriptor) == 32);
static_assert(offsetof(StringTableDescriptor, group) == 0 &&
              offsetof(StringTableDescriptor, count) == 8 &&
              offsetof(StringTableDescriptor, entries) == 16 &&
              offsetof(StringTableDescriptor, reserved) == 24);

// The ten strings: 0 the About text; 1 to 8 the parameters' names and the
// popup's choices, as param_table.h numbers them; 9 the refusal of a frame
// too large.
enum : int32_t { StringAbout = 0, StringBufferLimit = 9, StringCount = 10 };

// The group number the load-string-table service is called with.
inline constexpr int32_t StringTableGroup = 4030;

extern const StringTableDescriptor OndulaStringTable;

// String `number` of the table whose reference the global data holds, as
// the host's get-string service returns it. Without global data, or when the
// host has no text, the empty string: callers hand the result on to text
// services that must not see a null.
const char *GetString(const CallContext *context, int32_t number);

}  // namespace ondula
