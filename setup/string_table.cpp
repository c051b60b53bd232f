/*
 * Builds the effect's string table at compile time and reads strings back through the host. Names
 * and popup choices come from OndulaParams, the same rows ParamsSetup declares, so a string's
 * number follows from its parameter's row. GetString does not look in the entries: it hands the
 * host the table reference found in the global data, so that reference must be in place before a
 * lookup gives any text.
 */
#include "setup/string_table.h"

#include <array>

#include "setup/param_table.h"

namespace ondula {
namespace {

constexpr char GroupCode[4] = {'F', 'X', '\0', '\0'};

constexpr const char *AboutText = "$$$/KV/Ondula/LStr/0000=Ondula, v%d.%d#{cr}#{cr}"
                                  "#{copy} 2024-2026 Ondula developers#{cr}#{cr}"
                                  "Distort the image in a wave-like radial manner.";

constexpr const char *BufferLimitText =
    "$$$/KV/Ondula/LStr/0009=Ondula cannot allocate a buffer larger than %d "
    "pixels in either dimension.";

constexpr uint64_t AllBits = ~uint64_t{0};

// The texts in the order of their numbers, the end entry after them.
constexpr std::array<StringTableEntry, StringCount + 1> Entries = [] {
    std::array<StringTableEntry, StringCount + 1> entries{};
    entries[StringAbout] = {AboutText, 0, 0, 0};
    for (std::size_t row = 0; row < OndulaParamCount; ++row) {
        entries[static_cast<std::size_t>(NameString(row))] = {OndulaParams[row].name, 0, 0, 0};
        if (OndulaParams[row].choices != nullptr)
            entries[static_cast<std::size_t>(ChoicesString(row))] = {OndulaParams[row].choices, 0,
                                                                     0, 0};
    }
    entries[StringBufferLimit] = {BufferLimitText, 0, 0, 0};
    entries[StringCount] = {nullptr, AllBits, AllBits, 0};
    return entries;
}();

// Seven names and one choices text take the numbers 1 to 8, so the row one past the last must come
// out at 9. A parameter added without moving the later numbers stops the build here.
static_assert(
    NameString(OndulaParamCount) == StringBufferLimit,
    "the parameters' texts fill the numbers between the About text and the buffer message");
static_assert(
    [] {
        for (std::size_t i = 0; i < StringCount; ++i)
            if (Entries[i].text == nullptr)
                return false;
        return true;
    }(),
    "every number has its text");

}  // namespace

const StringTableDescriptor OndulaStringTable = {GroupCode, StringCount + 1, Entries.data(), 0};

const char *GetString(const CallContext *context, int32_t number)
{
    // The handle and the pointer it holds are tested apart, because the read below goes through
    // both.
    if (context->global_data == nullptr || *context->global_data == nullptr)
        return "";
    // The table reference sits in the handle's word; read without locking.
    const void *table = *static_cast<const void *const *>(*context->global_data);
    const char *text = context->get_string(table, number, 0, 0);
    return text != nullptr ? text : "";
}

}  // namespace ondula
