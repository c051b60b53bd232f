/*
 * Follows the effect's global data through its life on a minihost Host: setup loads the string
 * table and stores its reference in a handle, About reads a text through it, and release frees
 * both. The host's counters of live handles, live tables and misuse show whether anything is left
 * over, after success and after injected failures. The static table descriptor is checked
 * separately, field by field. Release has to follow each successful setup on the same context,
 * because that is where the handle is kept.
 */
#include "setup/global_setup.h"

#include <cstring>
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "minihost/services/host.h"
#include "setup/string_table.h"

namespace {

using minihost::Host;
using minihost::Service;

// A handle points to a pointer to its block, so the first dereference gives the block and the
// second reads its first word, the table reference. Valid only between a successful setup and the
// release, as global_data is null otherwise.
const void *TableOf(const CallContext &context)
{
    return *static_cast<const void *const *>(*context.global_data);
}

TEST(GlobalSetup, LoadsTableKeepsHostFlagsAndReleasesEverything)
{
    Host host;
    CallContext context = host.MakeContext();
    CallResult result{};
    // Bits already set before the call, to show that setup adds its own flags to the word instead
    // of replacing it.
    result.flags = 0x80000001u | OutFlagShowMessage;

    ASSERT_EQ(ondula::GlobalSetup(&context, &result), ErrNone);
    EXPECT_EQ(result.flags, 0x80000001u | OutFlagShowMessage | 0x2000244u);
    EXPECT_EQ(result.version, 0x120601u);
    ASSERT_NE(result.global_data, nullptr);
    // Setup stores the handle in both records; TableOf and the later release work from the
    // context.
    EXPECT_EQ(context.global_data, result.global_data);
    EXPECT_EQ(host.LiveHandles(), 1u);
    EXPECT_EQ(host.LiveStringTables(), 1u);
    // The handle stays allocated but must not stay locked once setup returns.
    EXPECT_EQ(host.LockedHandles(), 0u);

    // The handle's word is the host's table reference: every text is there.
    const void *table = TableOf(context);
    EXPECT_STREQ(context.get_string(table, 3, 0, 0), "Type of Conversion");
    EXPECT_STREQ(context.get_string(table, 9, 0, 0),
                 "Ondula cannot allocate a buffer larger than %d pixels in "
                 "either dimension.");

    ASSERT_EQ(ondula::GlobalRelease(&context, &result), ErrNone);
    EXPECT_EQ(result.global_data, nullptr);
    EXPECT_EQ(context.global_data, nullptr);
    EXPECT_EQ(host.LiveHandles(), 0u);
    EXPECT_EQ(host.LiveStringTables(), 0u);
    EXPECT_EQ(host.HandleMisuse(), 0u);
}

TEST(GlobalSetup, DescriptorLayout)
{
    const ondula::StringTableDescriptor &d = ondula::OndulaStringTable;
    // Compared with memcmp because the group contains zero bytes, where a string comparison would
    // stop after "FX".
    EXPECT_EQ(std::memcmp(d.group, "FX\0\0", 4), 0);
    // Ten texts plus the closing entry at index 10, which has no text.
    EXPECT_EQ(d.count, 11u);
    EXPECT_EQ(d.reserved, 0u);
    for (int i = 0; i < 10; ++i) {
        SCOPED_TRACE(i);
        const std::string key = "$$$/KV/Ondula/LStr/000" + std::to_string(i) + "=";
        // rfind with position 0 tests only whether the text starts with the key. The '=' is part
        // of the key here, and the default text comes after it.
        EXPECT_EQ(std::string(d.entries[i].text).rfind(key, 0), 0u);
        // The OR of the three slots is 0 only when each of them is 0.
        EXPECT_EQ(d.entries[i].slot1 | d.entries[i].slot2 | d.entries[i].slot3, 0u);
    }
    EXPECT_EQ(d.entries[10].text, nullptr);
    EXPECT_EQ(d.entries[10].slot1, ~uint64_t{0});
    EXPECT_EQ(d.entries[10].slot2, ~uint64_t{0});
    EXPECT_EQ(d.entries[10].slot3, 0u);
}

TEST(GlobalSetup, FailuresLeaveNothingSetAndNothingBehind)
{
    struct Row {
        const char *name;
        Service service;
        int32_t injected;
        int32_t expected;
    };
    const Row rows[] = {
        {"string table load fails", Service::LoadStringTable, 1234, 1234},
        {"global data allocation fails", Service::NewHandle, 0, ErrOutOfMemory},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        CallContext context = host.MakeContext();
        CallResult result;
        // A recognizable pattern in every byte reveals any field that a failing setup writes:
        // version and global_data must still hold it afterwards.
        std::memset(&result, 0x5a, sizeof result);
        const Handle sentinel_handle = result.global_data;
        // Set after the memset, which would overwrite it; the check below needs a known starting
        // value to see exactly which bit was added.
        result.flags = 0x1u;
        host.FailCall(row.service, 1, row.injected);

        EXPECT_EQ(ondula::GlobalSetup(&context, &result), row.expected);
        EXPECT_EQ(result.flags, 0x1u | OutFlagShowMessage);
        EXPECT_STREQ(result.message, "Ondula could not be initialized.");
        EXPECT_EQ(result.version, 0x5a5a5a5au);
        EXPECT_EQ(result.global_data, sentinel_handle);
        EXPECT_EQ(context.global_data, nullptr);
        EXPECT_EQ(host.LiveStringTables(), 0u);
        EXPECT_EQ(host.LiveHandles(), 0u);
        EXPECT_EQ(host.HandleMisuse(), 0u);

        // A host that releases after the failed setup finds nothing to free.
        CallResult release{};
        EXPECT_EQ(ondula::GlobalRelease(&context, &release), ErrNone);
        EXPECT_EQ(host.HandleMisuse(), 0u);
    }
}

// The text comes from string 0, with 2 and 4 put in for its two %d. Only its start and end are
// compared, so the default row leaves the part between "#{copy} " and the closing sentence
// unchecked. The localized row has an empty suffix and relies on the prefix alone.
TEST(GlobalSetup, AboutFormatsStringZeroWithVersion)
{
    struct Row {
        const char *name;
        std::map<std::string, std::string> localization;
        std::string prefix;
        std::string suffix;
    };
    const Row rows[] = {
        {"default text",
         {},
         "Ondula, v2.4#{cr}#{cr}#{copy} ",
         "#{cr}#{cr}Distort the image in a wave-like radial manner."},
        {"localized text",
         {{"$$$/KV/Ondula/LStr/0000", "Ondula %d.%d, lokal"}},
         "Ondula 2.4, lokal",
         ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Host host;
        host.SetLocalization(row.localization);
        CallContext context = host.MakeContext();
        CallResult result{};
        ASSERT_EQ(ondula::GlobalSetup(&context, &result), ErrNone);
        // Setup and About share this record, so the flags left by setup are saved for comparison.
        const uint32_t flags = result.flags;

        EXPECT_EQ(ondula::About(&context, &result), ErrNone);
        const std::string text = result.message;
        EXPECT_EQ(text.rfind(row.prefix, 0), 0u) << text;
        EXPECT_GE(text.size(), row.suffix.size());
        EXPECT_EQ(text.substr(text.size() - row.suffix.size()), row.suffix);
        EXPECT_EQ(result.flags, flags);  // About shows nothing by itself

        ondula::GlobalRelease(&context, &result);
        EXPECT_EQ(host.LiveHandles(), 0u);
    }
}

}  // namespace
