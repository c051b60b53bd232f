/*
 * Supplies the effect's localizable texts as a static table and reads them back through the host.
 * A text joins a key and its default wording with an equals sign, and its position equals its
 * String constant, which is the number GetString passes on. An end entry with a null text closes
 * the table.
 */
#include "setup/string_table.h"

namespace ondula {
namespace {

constexpr char GroupCode[4] = {'F', 'X', '\0', '\0'};

constexpr const char *Texts[StringCount] = {
    "$$$/KV/Ondula/LStr/0000=Ondula, v%d.%d#{cr}#{cr}"
    "#{copy} 2024-2026 Ondula developers#{cr}#{cr}"
    "Distort the image in a wave-like radial manner.",
    "$$$/KV/Ondula/LStr/0001=Radius",
    "$$$/KV/Ondula/LStr/0002=Center of Ondula",
    "$$$/KV/Ondula/LStr/0003=Type of Conversion",
    "$$$/KV/Ondula/LStr/0004=Asymmetric|Symmetric",
    "$$$/KV/Ondula/LStr/0005=Wave Speed",
    "$$$/KV/Ondula/LStr/0006=Wave Width",
    "$$$/KV/Ondula/LStr/0007=Wave Height",
    "$$$/KV/Ondula/LStr/0008=Ondula Phase",
    "$$$/KV/Ondula/LStr/0009=Ondula cannot allocate a buffer larger than %d "
    "pixels in either dimension.",
};

constexpr uint64_t AllBits = ~uint64_t{0};

constexpr StringTableEntry Entries[StringCount + 1] = {
    {Texts[0], 0, 0, 0},
    {Texts[1], 0, 0, 0},
    {Texts[2], 0, 0, 0},
    {Texts[3], 0, 0, 0},
    {Texts[4], 0, 0, 0},
    {Texts[5], 0, 0, 0},
    {Texts[6], 0, 0, 0},
    {Texts[7], 0, 0, 0},
    {Texts[8], 0, 0, 0},
    {Texts[9], 0, 0, 0},
    {nullptr, AllBits, AllBits, 0},
};

}  // namespace

// The count is 11 here, ten texts plus the end entry.
const StringTableDescriptor OndulaStringTable = {
    GroupCode, StringCount + 1, Entries, 0};

const char *GetString(const CallContext *context, int32_t number)
{
    // The handle is tested before the pointer inside it, as the second test reads through the
    // first.
    if (context->global_data == nullptr || *context->global_data == nullptr)
        return "";
    // The table reference sits in the handle's word; read without locking.
    const void *table = *static_cast<const void *const *>(*context->global_data);
    const char *text = context->get_string(table, number, 0, 0);
    return text != nullptr ? text : "";
}

}  // namespace ondula
