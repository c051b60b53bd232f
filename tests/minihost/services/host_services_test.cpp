/*
 * Checks a host's services by calling them as an effect would, through HostServices and
 * CallContext, and then reading the host's own counters and lists. Failures are provoked by arming
 * a fault for the k-th coming call of one service, so the number and order of calls in a test
 * matter. Each test that needs a host builds its own, but the active host and the question whether
 * a fault is armed are asked of the Host class, not of one object, so construction, activation and
 * destruction affect what later calls see. The last tests parse localization files written to the
 * temporary directory.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#ifdef _WIN32
#include <process.h>
// Windows spells the function with an underscore; the fixture below calls getpid on every
// platform.
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include "minihost/services/host.h"

namespace minihost {
namespace {

TEST(HostHandles, AccountingFollowsNewLockUnlockDispose)
{
    Host host;
    const HostServices &s = host.Services();
    Handle a = s.new_handle(16);
    // A size of 0 still gives a real handle, which is counted and has to be disposed like the
    // other.
    Handle b = s.new_handle(0);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(host.LiveHandles(), 2u);

    auto *data = static_cast<uint8_t *>(s.lock_handle(a));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(static_cast<void *>(data), *a);  // the first word holds the address
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(data[i], 0) << i;
    std::memset(data, 0xAB, 16);  // the whole block is writable
    s.lock_handle(a);             // nested lock: still one locked handle
    EXPECT_EQ(host.LockedHandles(), 1u);
    // Locks nest: two locks need two unlocks, so the handle still counts as locked after this one.
    s.unlock_handle(a);
    EXPECT_EQ(host.LockedHandles(), 1u);
    s.unlock_handle(a);
    EXPECT_EQ(host.LockedHandles(), 0u);

    s.lock_handle(b);
    s.dispose_handle(b);  // disposing ends the lock as well
    EXPECT_EQ(host.LockedHandles(), 0u);
    EXPECT_EQ(host.DisposedLocked(), 1u);
    s.dispose_handle(a);
    // Still 1 from the other handle, because this one was fully unlocked before it was disposed.
    EXPECT_EQ(host.DisposedLocked(), 1u);
    EXPECT_EQ(host.LiveHandles(), 0u);
    EXPECT_EQ(host.HandleMisuse(), 0u);

    s.dispose_handle(a);  // twice: refused and counted, no double free
    s.unlock_handle(a);
    // Disposing null is allowed and not counted: the misuse count of 2 comes from the two calls on
    // the handle already disposed.
    s.dispose_handle(nullptr);
    EXPECT_EQ(host.HandleMisuse(), 2u);
}

TEST(HostHandles, ServicesWithoutAnEffectHandleReachTheActiveHost)
{
    Host first;
    // Constructing a host makes it the active one, so the second host below takes over until the
    // first is activated again.
    EXPECT_EQ(Host::Current(), &first);
    {
        Host second;
        EXPECT_EQ(Host::Current(), &second);
        first.Activate();
        // new_handle takes no host argument, so the allocation goes to whichever host is active.
        // The two counters show that it reached the first one although the second was built later.
        Handle h = first.Services().new_handle(4);
        EXPECT_EQ(first.LiveHandles(), 1u);
        EXPECT_EQ(second.LiveHandles(), 0u);
        first.Services().dispose_handle(h);
        EXPECT_EQ(Host::FromEffectHandle(&second), &second);
        // The second host has to be active when its scope ends, to show that destroying the active
        // host leaves none rather than falling back to the first.
        second.Activate();
    }
    EXPECT_EQ(Host::Current(), nullptr);  // the active host is gone
    first.FailCall(Service::NewHandle, 1);
    {
        Host third;  // coming and going leaves the first one's fault armed
    }
    EXPECT_TRUE(Host::AnyFaultArmed());
    first.ClearFaults();
    EXPECT_FALSE(Host::AnyFaultArmed());
    EXPECT_EQ(Host::FromEffectHandle(&first), &first);
    first.Activate();
    EXPECT_EQ(first.LiveHandles(), 0u);
}

TEST(HostHandles, RefusesSizesAboveTheLimit)
{
    Host host;
    host.SetHandleLimit(1024);
    // The limit itself is still allowed: 1024 bytes pass, 1025 are refused.
    EXPECT_EQ(host.Services().new_handle(1025), nullptr);
    Handle h = host.Services().new_handle(1024);
    EXPECT_NE(h, nullptr);
    host.Services().dispose_handle(h);
    // The largest size would wrap around if anything were added to it, so it has to be refused as
    // it stands.
    EXPECT_EQ(host.Services().new_handle(UINT64_MAX), nullptr);
    EXPECT_EQ(host.LiveHandles(), 0u);
}

TEST(HostFaults, KthCallFromNowFailsOnce)
{
    Host host;
    const HostServices &s = host.Services();
    Handle before = s.new_handle(8);  // calls before arming do not count
    EXPECT_FALSE(Host::AnyFaultArmed());
    // Counting starts here: h1 is call 1, h2 call 2, and h3 is call 3 and gets null. The fault is
    // then spent, so h4 succeeds and no fault is armed any more.
    host.FailCall(Service::NewHandle, 3);
    EXPECT_TRUE(Host::AnyFaultArmed());
    Handle h1 = s.new_handle(8);
    Handle h2 = s.new_handle(8);
    Handle h3 = s.new_handle(8);
    Handle h4 = s.new_handle(8);
    EXPECT_NE(h1, nullptr);
    EXPECT_NE(h2, nullptr);
    EXPECT_EQ(h3, nullptr);
    EXPECT_NE(h4, nullptr);
    EXPECT_FALSE(Host::AnyFaultArmed());
    // The total covers every call, also the one before arming and the one that failed: 1 + 4 = 5.
    EXPECT_EQ(host.Calls(Service::NewHandle), 5u);
    for (Handle h : {before, h1, h2, h4})
        s.dispose_handle(h);
    EXPECT_EQ(host.LiveHandles(), 0u);
}

TEST(HostFaults, GetCallbackFailsWithTheCodeOrWithoutAFunction)
{
    Host host;
    const HostServices &s = host.Services();
    EnvelopeFunction f = nullptr;
    host.FailCall(Service::GetCallback, 1, 77);
    // Several faults can wait on one service. The first call answers 77; the second reports
    // success but hands out no function, so a caller has to check the pointer as well as the code.
    host.FailCall(Service::GetCallback, 2, ErrNone);
    // Preset to a real function, so that the null found after the call proves the service cleared
    // it. The unary plus turns the lambda into a plain function pointer.
    f = +[](double) { return 2.0; };
    EXPECT_EQ(s.get_callback(&host, 1, 0, CallbackEnvelope, &f), 77);
    EXPECT_EQ(f, nullptr);
    f = +[](double) { return 2.0; };
    EXPECT_EQ(s.get_callback(&host, 1, 0, CallbackEnvelope, &f), ErrNone);
    EXPECT_EQ(f, nullptr);
    EXPECT_EQ(s.get_callback(&host, 1, 0, CallbackEnvelope, &f), ErrNone);
    EXPECT_NE(f, nullptr);

    // Unknown ids and effect handles are refused.
    EXPECT_EQ(s.get_callback(&host, 1, 0, -4, &f), ErrHostBadArgument);
    // The address of an int stands for an effect handle that belongs to no host.
    int other = 0;
    EXPECT_EQ(s.get_callback(&other, 1, 0, CallbackEnvelope, &f), ErrHostBadArgument);
}

TEST(HostFaults, ServiceNamesRoundTrip)
{
    for (int i = 0; i < static_cast<int>(Service::Count); ++i) {
        // Starts at Count, which names no service, so a lookup that succeeds without setting the
        // result is caught.
        Service back = Service::Count;
        ASSERT_TRUE(ServiceFromName(ServiceName(static_cast<Service>(i)), &back));
        EXPECT_EQ(static_cast<int>(back), i);
    }
    Service s;
    EXPECT_FALSE(ServiceFromName("new-handle", &s));
}

TEST(HostEnvelope, SmoothFadesToZeroAtTheRadiusAndFlatStaysOne)
{
    Host host;
    EnvelopeFunction f = nullptr;
    ASSERT_EQ(host.Services().get_callback(&host, 1, 0, CallbackEnvelope, &f), ErrNone);
    // The expected values lie on 1 - 3t^2 + 2t^3 with t taken without its sign: at 0.25 that is 1
    // - 0.1875 + 0.03125 = 0.84375. From 1 outwards the result stays 0.
    struct Row {
        double t, expected;
    } rows[] = {
        {0.0, 1.0}, {0.5, 0.5}, {-0.5, 0.5}, {0.25, 0.84375}, {1.0, 0.0}, {-1.0, 0.0}, {3.0, 0.0},
    };
    for (const Row &row : rows)
        EXPECT_DOUBLE_EQ(f(row.t), row.expected) << row.t;

    host.SetEnvelope(EnvelopeShape::Flat);
    // The function is fetched again after the shape changes; the test does not rely on the earlier
    // pointer following the new setting.
    ASSERT_EQ(host.Services().get_callback(&host, 1, 0, CallbackEnvelope, &f), ErrNone);
    for (const Row &row : rows)
        EXPECT_EQ(f(row.t), 1.0) << row.t;
}

TEST(HostText, CopyAndFormatStayInsideTheBufferAndTerminate)
{
    Host host;
    const HostServices &s = host.Services();
    const int32_t two_four[] = {2, 4};
    const int32_t negative[] = {-30000};
    // The size includes the terminator, so 6 bytes keep five characters, "Ondul", and 4 bytes keep
    // "v-3". A %d without a value is left as written, and so is a percent sign that starts no %d.
    struct Row {
        const char *name;
        uint32_t size;
        const char *format;
        uint32_t count;
        const int32_t *values;
        const char *expected;
    } rows[] = {
        {"version", 64, "Ondula, v%d.%d#{cr}", 2, two_four, "Ondula, v2.4#{cr}"},
        {"cut in the text", 6, "Ondula, v%d", 1, two_four, "Ondul"},
        {"cut in a number", 4, "v%d%d", 2, negative, "v-3"},
        {"missing value stays visible", 32, "%d and %d", 1, negative, "-30000 and %d"},
        {"no values at all", 32, "%d", 0, nullptr, "%d"},
        {"lone percent", 32, "100% of %d", 1, two_four, "100% of 2"},
        {"one byte", 1, "abc", 0, nullptr, ""},
        {"null format", 8, nullptr, 0, nullptr, ""},
        {"no cut inside a character", 4, "ab\xC2\xA9", 0, nullptr, "ab"},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        char buffer[80];
        // The filler makes any write past the given size visible: every byte from row.size to the
        // end must still be X.
        std::memset(buffer, 'X', sizeof buffer);
        s.format_text(buffer, row.size, row.format, row.count, row.values);
        EXPECT_STREQ(buffer, row.expected);
        for (std::size_t i = row.size; i < sizeof buffer; ++i)
            ASSERT_EQ(buffer[i], 'X') << "written past the buffer at " << i;
    }

    char name[ParamNameSize];
    std::memset(name, 'X', sizeof name);
    s.copy_text(name, sizeof name, "A name that is far too long to fit into thirty-two");
    EXPECT_EQ(std::strlen(name), ParamNameSize - 1u);
    // Four bytes leave room for three and the terminator, and the third would be only the first
    // half of the two-byte character, so the whole character is dropped.
    s.copy_text(name, 4, "ab\xC2\xA9");  // © would be cut in half
    EXPECT_STREQ(name, "ab");
    s.copy_text(name, sizeof name, nullptr);
    EXPECT_STREQ(name, "");
    // With a size of 0 there is no room even for a terminator, so nothing is written and the empty
    // text from the call before remains.
    s.copy_text(name, 0, "untouched");
    EXPECT_STREQ(name, "");
}

TEST(HostMath, StandardFunctions)
{
    Host host;
    const HostServices &s = host.Services();
    EXPECT_EQ(s.sin_fn(0.5), std::sin(0.5));
    // -1.5 tells floor from cutting off the fraction, which would give -1.
    EXPECT_EQ(s.floor_fn(-1.5), -2.0);
    EXPECT_EQ(s.ceil_fn(-1.5), -1.0);
    EXPECT_EQ(s.fabs_fn(-3.0), 3.0);
    EXPECT_EQ(s.hypot_fn(3.0, 4.0), 5.0);
}

TEST(HostParams, AddParamCopiesInOrderAndRefusesGaps)
{
    Host host;
    CallContext context = host.MakeContext();
    ParamRecord record{};
    record.type = ParamTypeSlider;
    // Fills the whole array without a terminator; the host's copy has to end the name itself,
    // which leaves ParamNameSize - 1 characters.
    std::memset(record.name, 'N', sizeof record.name);  // unterminated
    record.u.slider.value = 5;
    ASSERT_EQ(context.add_param(context.effect_handle, -1, &record), ErrNone);
    record.type = ParamTypePopup;
    std::strcpy(record.name, "Second");
    // An index of -1 appends. An index equal to the number already declared, here 1, does the
    // same, while 5 would leave a gap after two declarations and is refused.
    ASSERT_EQ(context.add_param(context.effect_handle, 1, &record), ErrNone);
    record.type = ParamTypeAngle;  // changing the record later does not reach the copy
    EXPECT_EQ(context.add_param(context.effect_handle, 5, &record), ErrHostBadArgument);
    EXPECT_EQ(context.add_param(context.effect_handle, -1, nullptr), ErrHostBadArgument);

    // An injected code reaches the caller unchanged and nothing is added, so the list below still
    // has two entries.
    host.FailCall(Service::AddParam, 1, 1234);
    EXPECT_EQ(context.add_param(context.effect_handle, -1, &record), 1234);

    const auto &params = host.Parameters();
    ASSERT_EQ(params.size(), 2u);
    EXPECT_EQ(params[0].type, ParamTypeSlider);
    EXPECT_EQ(std::strlen(params[0].name), ParamNameSize - 1u);
    EXPECT_EQ(params[0].u.slider.value, 5);
    EXPECT_EQ(params[1].type, ParamTypePopup);
    EXPECT_STREQ(params[1].name, "Second");
}

// A descriptor laid out as the effect lays out its own: four 8-byte slots,
// entries of four slots each, ended by a null text.
struct Descriptor {
    uint64_t slots[4];
    uint64_t entries[4][4];
};

// Builds a table of two texts and an end entry, whose text is null and whose next two slots are
// all ones. The count includes the end entry, so a well-formed table passes 3.
Descriptor MakeDescriptor(const char *group, const char *a, const char *b, uint64_t count)
{
    Descriptor d{};
    d.slots[0] = reinterpret_cast<uintptr_t>(group);
    d.slots[1] = count;
    d.slots[2] = reinterpret_cast<uintptr_t>(&d.entries[0][0]);
    d.entries[0][0] = reinterpret_cast<uintptr_t>(a);
    d.entries[1][0] = reinterpret_cast<uintptr_t>(b);
    d.entries[2][0] = 0;
    d.entries[2][1] = d.entries[2][2] = UINT64_MAX;
    return d;
}

TEST(HostStrings, TableTextsWithAndWithoutLocalization)
{
    static const char group[] = "FX\0";
    static const char radius[] = "$$$/KV/Test/0001=Radius";
    static const char choices[] = "$$$/KV/Test/0002=One|Two=2";
    Host host;
    CallContext context = host.MakeContext();

    Descriptor d = MakeDescriptor(group, radius, choices, 3);
    // Points the descriptor at its own entries: the address stored in MakeDescriptor was that of
    // the local variable there, which may be another object.
    d.slots[2] = reinterpret_cast<uintptr_t>(&d.entries[0][0]);
    const void *ref = &d;
    // The reference goes in pointing at the descriptor and comes back pointing at the host's
    // loaded table; get_string and release_string_table take that one.
    ASSERT_EQ(context.load_string_table(&ref, 4030), ErrNone);
    ASSERT_NE(ref, static_cast<const void *>(&d));
    EXPECT_STREQ(context.get_string(ref, 0, 0, 0), "Radius");
    EXPECT_STREQ(context.get_string(ref, 1, 0, 0), "One|Two=2");  // after the first "="
    EXPECT_STREQ(context.get_string(ref, 2, 0, 0), "");           // past the end
    EXPECT_STREQ(context.get_string(ref, -1, 0, 0), "");

    // Affects only tables loaded from now on. Texts without a translation, such as the choices,
    // keep the effect's own wording.
    host.SetLocalization({{"$$$/KV/Test/0001", "Rayon"}});
    const void *ref2 = &d;
    ASSERT_EQ(context.load_string_table(&ref2, 4030), ErrNone);
    const char *localized = context.get_string(ref2, 0, 0, 0);
    EXPECT_STREQ(localized, "Rayon");
    EXPECT_STREQ(context.get_string(ref2, 1, 0, 0), "One|Two=2");
    EXPECT_STREQ(context.get_string(ref, 0, 0, 0), "Radius");  // the first table keeps its texts
    EXPECT_EQ(host.LiveStringTables(), 2u);

    // An injected failure answers null, once, as a host without the text.
    host.FailCall(Service::GetString, 2);
    EXPECT_STREQ(context.get_string(ref, 0, 0, 0), "Radius");
    EXPECT_EQ(context.get_string(ref, 0, 0, 0), nullptr);
    EXPECT_STREQ(context.get_string(ref, 0, 0, 0), "Radius");

    // Each load has its own release. This one ends only the first table and nulls its reference;
    // the localized text belongs to the second.
    context.release_string_table(&ref);
    EXPECT_EQ(ref, nullptr);
    EXPECT_STREQ(localized, "Rayon");  // still alive until its own table goes
    context.release_string_table(&ref2);
    EXPECT_EQ(host.LiveStringTables(), 0u);
    // The release left this reference null, and a null reference answers with an empty text.
    EXPECT_STREQ(context.get_string(ref2, 0, 0, 0), "");
}

TEST(HostStrings, MalformedDescriptorsAndInjectedFailuresClearTheReference)
{
    static const char group[] = "FX\0";
    static const char text[] = "k=v";
    Host host;
    CallContext context = host.MakeContext();
    // Each row breaks one thing. A count of 2 covers just the two texts, so the end entry lies
    // outside the table; the huge count has to be refused without walking that many entries.
    struct Row {
        const char *name;
        uint64_t count;
        bool null_entries;
    } rows[] = {
        {"count zero", 0, false},
        {"count ends before the end entry", 2, false},
        {"count beyond any sane table", uint64_t{1} << 40, false},
        {"no entry array", 3, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.name);
        Descriptor d = MakeDescriptor(group, text, text, row.count);
        if (row.null_entries)
            d.slots[2] = 0;
        const void *ref = &d;
        EXPECT_EQ(context.load_string_table(&ref, 4030), ErrHostBadArgument);
        EXPECT_EQ(ref, nullptr);
    }
    Descriptor d = MakeDescriptor(group, text, text, 3);
    const void *ref = &d;
    // This descriptor has the right count, so the 99 comes from the fault. The reference must be
    // cleared here too, or the effect could take its own descriptor for a loaded table.
    host.FailCall(Service::LoadStringTable, 1, 99);
    EXPECT_EQ(context.load_string_table(&ref, 4030), 99);
    EXPECT_EQ(ref, nullptr);
    EXPECT_EQ(host.LiveStringTables(), 0u);
    const void *null_ref = nullptr;
    EXPECT_EQ(context.load_string_table(&null_ref, 4030), ErrHostBadArgument);
}

// Gives each test one file of its own and removes it afterwards, also when an assertion has ended
// the test early.
class LocalizationFile : public ::testing::Test {
protected:
    std::string Write(const std::string &contents)
    {
        // The process id and the test's name keep runs side by side apart. The path is the same
        // for every call within one test, so a second Write replaces the contents.
        path_ = ::testing::TempDir() + "host_strings_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".txt";
        // Binary mode keeps the line ends exactly as the test gives them. The temporary stream
        // closes at the end of the statement, so the contents are written before the path is
        // returned.
        std::ofstream(path_, std::ios::binary) << contents;
        return path_;
    }
    void TearDown() override { std::remove(path_.c_str()); }
    std::string path_;
};

TEST_F(LocalizationFile, ReadsKeyTextLines)
{
    // The byte order mark, the comment, the blank line and the carriage returns must leave no
    // trace in the texts. Only the first equals sign divides a line, so the second text keeps
    // "A=B|C".
    const std::string path = Write("\xEF\xBB\xBF# comment\r\n"
                                   "$$$/KV/Ondula/LStr/0001=Rayon\r\n"
                                   "\n"
                                   "$$$/KV/Ondula/LStr/0004=A=B|C\n");
    std::map<std::string, std::string> texts;
    Failure failure;
    ASSERT_TRUE(ParseLocalizationFile(path, &texts, &failure)) << failure.message;
    EXPECT_EQ(texts.size(), 2u);
    EXPECT_EQ(texts["$$$/KV/Ondula/LStr/0001"], "Rayon");
    EXPECT_EQ(texts["$$$/KV/Ondula/LStr/0004"], "A=B|C");
}

TEST_F(LocalizationFile, RefusesMalformedLinesAndMissingFiles)
{
    // Filled beforehand to show that a failed parse adds nothing: the valid first line, good=yes,
    // must not appear in the map either.
    std::map<std::string, std::string> texts{{"kept", "as it was"}};
    Failure failure;
    const std::string path = Write("good=yes\nno equals sign here\n");
    EXPECT_FALSE(ParseLocalizationFile(path, &texts, &failure));
    EXPECT_EQ(failure.kind, FailureKind::Input);
    EXPECT_NE(failure.message.find(":2: expected key=text"), std::string::npos) << failure.message;
    // The message has to stay on one line, without the line end of the text it complains about.
    EXPECT_EQ(failure.message.find('\n'), std::string::npos);
    EXPECT_EQ(texts.size(), 1u);

    // Overwrites the same file, so path still names it. An empty key is refused, and lines are
    // counted from 1.
    Write("=no key\n");
    EXPECT_FALSE(ParseLocalizationFile(path, &texts, &failure));
    EXPECT_NE(failure.message.find(":1:"), std::string::npos) << failure.message;

    Host host;
    EXPECT_FALSE(host.LoadLocalizationFile(path + ".missing", &failure));
    EXPECT_NE(failure.message.find("cannot read strings file"), std::string::npos)
        << failure.message;
}

}  // namespace
}  // namespace minihost
