// What an output path may replace, what an input may be, and what an
// interrupted run leaves: through the real program, with real files,
// links, devices, pipes and signals.
#include <gtest/gtest.h>

#include <cstring>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#ifndef _WIN32
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#endif

#include "minihost/image/test_chart.h"
#include "tests/e2e/run_ondula.h"

namespace minihost::e2e {
namespace {

namespace fs = std::filesystem;

// Treats the bytes as UTF-8 on each platform by going through char8_t. A path built straight from
// a narrow string would be read in the active code page on Windows, and names beyond ASCII would
// then point to other files.
fs::path PathOf(const std::string &utf8)
{
    return fs::path(std::u8string(utf8.begin(), utf8.end()));
}

// The ASSERT inside returns from this helper alone: a failed write marks the test as failed, but
// the calling test runs on without its chart.
void WriteChart(const std::string &path, int32_t width, int32_t height, int depth = 8)
{
    Failure failure;
    ASSERT_TRUE(WritePng(path, TestChart(width, height, depth), &failure)) << failure.message;
}

// Shared by reference renders and the runs compared with them. The byte comparisons hold only
// while both sides get the same wave settings.
const std::vector<std::string> kWave = {"--radius", "30", "--wave-height", "60"};

// Works on its own copy of `args`, so a table row passed in stays as written and can be used again
// for the next signal or attempt. The extra options go at the end.
std::vector<std::string> With(std::vector<std::string> args, const std::vector<std::string> &more)
{
    args.insert(args.end(), more.begin(), more.end());
    return args;
}

// Its callers are all in blocks left out on Windows, hence maybe_unused.
[[maybe_unused]] bool IsPng(const std::string &bytes)
{
    // A string shorter than eight bytes, the empty one included, compares unequal instead of
    // throwing, so the result for an empty file is simply false.
    return bytes.compare(0, 8, "\x89PNG\r\n\x1a\n") == 0;
}

#ifndef _WIN32

bool IsRoot()
{
    return geteuid() == 0;
}

// Uses lstat, so a symbolic link is reported as the link itself and not as its target. A path that
// cannot be examined gives 0, which fails the S_ISLNK and S_ISCHR checks as well as the
// comparisons of permission bits.
mode_t ModeOf(const std::string &path)
{
    struct stat info {};
    return lstat(path.c_str(), &info) == 0 ? info.st_mode : 0;
}

// ondula run as the unprivileged user `nobody`, for what root may do and a
// user may not.
Outcome OndulaAsNobody(std::vector<std::string> args)
{
    // The build tree may lie in a folder only root may enter (a checkout
    // under /root): the program and the plug-in run from copies that
    // anyone may read.
    const std::string bin = ::testing::TempDir() + "ondula_nobody_" + std::to_string(Pid());
    // The folder name is the same for each call within one process, so a second call finds the
    // copies of the first; overwrite_existing below keeps copy_file from throwing then.
    fs::create_directories(bin);
    const std::string exe = bin + "/ondula";
    const std::string plugin = bin + "/" + fs::path(ONDULA_PLUGIN_PATH).filename().string();
    fs::copy_file(ONDULA_EXE_PATH, exe, fs::copy_options::overwrite_existing);
    fs::copy_file(ONDULA_PLUGIN_PATH, plugin, fs::copy_options::overwrite_existing);
    // This is mode 0755, set in place of whatever mode was there. The folder needs the execute
    // bits as well, or another user could not reach the files in it.
    const auto readable = fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                          fs::perms::others_read | fs::perms::others_exec;
    for (const std::string &path : {bin, exe, plugin})
        fs::permissions(path, readable);
    // The plug-in option goes in before `args` is copied into `argv`, so that it reaches ondula.
    // setpriv's own options must stand before the program's path, since what follows that path
    // belongs to the program.
    args.push_back("--plugin=" + plugin);
    // Both ids are changed and the supplementary groups dropped; with root's groups kept, group
    // permissions could still grant access that the test means to deny.
    std::vector<std::string> argv = {"--reuid=65534", "--regid=65534", "--clear-groups", exe};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunProgram(FindProgram("setpriv"), argv);
}

TEST(Files, AnOutputPathWritesItsTargetAndReplacesNothingElse)
{
    const std::string dir = TestDir();
    fs::create_directories(dir + "/real");
    const std::string expected_out = dir + "/expected.png";
    // The reference frame: later runs use the same options and differ only in where the output
    // goes, so their bytes must be equal to these.
    ASSERT_EQ(Ondula(With({"render", "--output", expected_out}, kWave)).code, 0);
    const std::string expected = ReadBytes(expected_out);
    ASSERT_TRUE(IsPng(expected));

    // A link is followed: its target gets the frame, the link stays.
    std::ofstream(dir + "/real/old.png") << "old";
    fs::create_symlink("real/old.png", dir + "/link.png");
    // The target does not exist yet, so the run has to create real/new.png through the link.
    // Relative link targets are resolved from the folder that holds the link, here `dir`.
    fs::create_symlink("real/new.png", dir + "/dangling.png");
    for (const char *name : {"/link.png", "/dangling.png"}) {
        SCOPED_TRACE(name);
        const Outcome run = Ondula(With({"render", "--output", dir + name}, kWave));
        ASSERT_EQ(run.code, 0) << run.err;
        // ModeOf looks at the link itself while ReadBytes opens through it, so the two checks
        // together show that the link survived and leads to the new frame.
        EXPECT_TRUE(S_ISLNK(ModeOf(dir + name)));
        EXPECT_TRUE(SameBytes(ReadBytes(dir + name), expected));
    }
    // Reading the targets by their own names shows that the frame landed in real/, not in a
    // regular file put in place of a link.
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/real/old.png"), expected));
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/real/new.png"), expected));

    // A file keeps its mode.
    std::ofstream(dir + "/private.png") << "old";
    fs::permissions(dir + "/private.png", fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(Ondula(With({"render", "--output", dir + "/private.png"}, kWave)).code, 0);
    // The mask drops the file type bits and keeps the permission bits along with setuid, setgid
    // and sticky.
    EXPECT_EQ(ModeOf(dir + "/private.png") & 07777, 0600u);
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/private.png"), expected));

    // What /dev/stdout is: a link to the process's own output, which may be
    // a file or a pipe; the frame goes there and the link stays.
    fs::create_symlink("/proc/self/fd/1", dir + "/stdout");
    RunOptions to_file;
    to_file.stdout_path = dir + "/captured.png";
    Outcome run = Ondula(With({"render", "--output", dir + "/stdout"}, kWave), true, to_file);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(S_ISLNK(ModeOf(dir + "/stdout")));
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/captured.png"), expected));

    // Only the files the runs wrote or were given, no temporary one.
    EXPECT_EQ(Listing(dir),
              (std::vector<std::string>{"captured.png", "dangling.png", "expected.png", "link.png",
                                        "private.png", "real", "stdout"}));

    // Creating a device node takes privilege. This part comes after the folder listing above,
    // which would otherwise have to include the node.
    if (IsRoot()) {
        // A device (as /dev/null is) is written to, never replaced.
        ASSERT_EQ(mknod((dir + "/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
        run = Ondula(With({"render", "--output", dir + "/null"}, kWave));
        EXPECT_EQ(run.code, 0) << run.err;
        // Success alone would not be enough: a run that renamed a finished file over the node
        // would also exit with 0, but would leave a regular file here.
        EXPECT_TRUE(S_ISCHR(ModeOf(dir + "/null")));
    }
}

// The folder lets anyone create and rename files, so replacing roots.png by a rename would
// succeed. The refusal therefore has to come from the permissions of the file itself, for a still
// and for a one-frame animation alike.
TEST(Files, AFileTheUserCouldNotWriteIsRefused)
{
    // Root is needed to own the file and to switch user, and setpriv does the switching; without
    // either the test is skipped.
    if (!IsRoot() || FindProgram("setpriv").empty())
        GTEST_SKIP() << "needs root to make a file another user cannot write";
    const std::string dir = TestDir();
    // A folder anyone may write to, holding a file only root may write.
    fs::permissions(dir, fs::perms::all);
    std::ofstream(dir + "/roots.png") << "root's";
    fs::permissions(dir + "/roots.png", fs::perms::owner_read | fs::perms::owner_write |
                                            fs::perms::group_read | fs::perms::others_read);
    for (const std::vector<std::string> &args :
         {std::vector<std::string>{"render", "--output", dir + "/roots.png"},
          std::vector<std::string>{"animate", "--frames", "0", "--output", dir + "/roots.png"}}) {
        SCOPED_TRACE(args.front());
        const Outcome run = OndulaAsNobody(args);
        EXPECT_EQ(run.code, 4) << run.err;
        EXPECT_NE(run.err.find("roots.png"), std::string::npos) << run.err;
        // The first letter is left out so that the message matches with or without a capital.
        EXPECT_NE(run.err.find("ermission denied"), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        EXPECT_TRUE(SameBytes(ReadBytes(dir + "/roots.png"), "root's"));
        EXPECT_EQ(ModeOf(dir + "/roots.png") & 07777, 0644u);
    }
    // Also shows that neither refused run left a temporary file in the folder.
    EXPECT_EQ(Listing(dir), std::vector<std::string>{"roots.png"});
}

// The same promises as for a still, but for a clip made with ffmpeg: the link stays, its target
// gets the data, and the target's mode of 0600 is kept.
TEST(Files, AClipFollowsItsLinkAndKeepsTheFilesMode)
{
    if (FindProgram("ffmpeg").empty())
        GTEST_SKIP() << "ffmpeg is not installed here";
    const std::string dir = TestDir();
    fs::create_directories(dir + "/real");
    std::ofstream(dir + "/real/clip.gif") << "old";
    fs::permissions(dir + "/real/clip.gif", fs::perms::owner_read | fs::perms::owner_write);
    fs::create_symlink("real/clip.gif", dir + "/clip.gif");
    const Outcome run = Ondula({"animate", "--frames", "0-2", "--output", dir + "/clip.gif"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(S_ISLNK(ModeOf(dir + "/clip.gif")));
    // The old content was the three bytes "old", so finding the GIF signature through the target's
    // own name proves that the target was rewritten.
    EXPECT_EQ(ReadBytes(dir + "/real/clip.gif").substr(0, 6), "GIF89a");
    EXPECT_EQ(ModeOf(dir + "/real/clip.gif") & 07777, 0600u);
    // The link's target lies in real/, so a temporary file made beside it would show up here.
    EXPECT_EQ(Listing(dir + "/real"), std::vector<std::string>{"clip.gif"});
}

#endif  // !_WIN32

// The check must see through different spellings of one path, frame patterns and hard links. Each
// row expects exit code 2, a single line of error and inputs whose bytes have not changed.
TEST(Files, AnOutputThatIsAnInputIsRefused)
{
    const std::string dir = TestDir();
    fs::create_directories(dir + "/sq");
    WriteChart(dir + "/a.png", 32, 24);
    // Pads the number to three digits: for n = 2, "1002" without its first character is "002",
    // which is the name that %03d gives.
    for (int n = 1; n <= 3; ++n)
        WriteChart(dir + "/sq/" + std::to_string(1000 + n).substr(1) + ".png", 32, 24);
    const std::string a = ReadBytes(dir + "/a.png");
    // The three charts are made with the same size and depth, so the bytes of 001.png also serve
    // to check 002.png, a frame in the middle of the range.
    const std::string frame = ReadBytes(dir + "/sq/001.png");
    std::error_code ec;
    // The error code form does not throw where the file system has no hard links; the row that
    // needs the link is then skipped.
    fs::create_hard_link(dir + "/a.png", dir + "/hard.png", ec);
    struct Row {
        std::vector<std::string> args;
    } rows[] = {
        {{"render", "--input", dir + "/a.png", "--output", dir + "/a.png"}},
        {{"render", "--input", dir + "/a.png", "--output", dir + "/sq/../a.png"}},
        {{"animate", "--input", dir + "/a.png", "--frames", "0", "--output", dir + "/./a.png"}},
        {{"animate", "--input", dir + "/sq/%03d.png", "--frames", "1-3", "--output",
          dir + "/sq/%03d.png"}},
        // Another name for the same file.
        {{"render", "--input", dir + "/hard.png", "--output", dir + "/a.png"}},
    };
    for (const Row &row : rows) {
        // In each row args[2] is the value of --input, so this picks out the hard link row alone.
        if (ec && row.args[2].find("hard.png") != std::string::npos)
            continue;
        // The last argument of a row is its output path; With adds the wave options to a copy, not
        // to the row.
        SCOPED_TRACE(row.args.back());
        const Outcome run = Ondula(With(row.args, kWave));
        EXPECT_EQ(run.code, 2) << run.err;
        EXPECT_NE(run.err.find("is also the input"), std::string::npos) << run.err;
        EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        EXPECT_TRUE(SameBytes(ReadBytes(dir + "/a.png"), a));
        EXPECT_TRUE(SameBytes(ReadBytes(dir + "/sq/002.png"), frame));
    }
}

// Where a name may hold 255 bytes, as on common file systems, 240 letters plus "000.png" make 247
// and leave 8 to spare. A temporary name made by adding a longer suffix to the output's name would
// fail to open.
TEST(Files, LongNamesKeepTheirTemporaryNamesShort)
{
    const std::string dir = TestDir();
    const std::string name(240, 'n');
    Outcome run = Ondula({"render", "--output", dir + "/" + name + ".png"});
    ASSERT_EQ(run.code, 0) << run.err;
    run = Ondula({"animate", "--frames", "0-1", "--output", dir + "/" + name + "%03d.png"});
    ASSERT_EQ(run.code, 0) << run.err;
    // Besides checking the results, this shows that no temporary name remains. The names stand in
    // byte order, where "." comes before "0".
    EXPECT_EQ(Listing(dir),
              (std::vector<std::string>{name + ".png", name + "000.png", name + "001.png"}));
}

#ifndef _WIN32

// Writes `bytes` into the FIFO `path` once a reader has opened it, then
// closes it; gives up after a minute.
std::thread FeedFifo(const std::string &path, const std::string &bytes)
{
    // The path and bytes are captured by value, so the thread does not depend on the caller's
    // strings. The caller must join it, since destroying a std::thread that is still joinable ends
    // the program.
    return std::thread([path, bytes] {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        int fd = -1;
        while (fd < 0 && std::chrono::steady_clock::now() < deadline) {
            // Without O_NONBLOCK this open would wait for a reader with no limit. With it the call
            // fails at once while nobody reads, and the loop can retry every 5 ms and honour the
            // deadline.
            fd = open(path.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd < 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        if (fd < 0)
            return;
        // Switches back to blocking writes. A chart larger than the free room in the pipe would
        // otherwise make write fail as soon as the pipe filled, and the reader would get a cut
        // file.
        fcntl(fd, F_SETFL, 0);
        std::size_t at = 0;
        while (at < bytes.size()) {
            // A write may take only part of the data, so `at` moves on by what was accepted. An
            // error, such as the reader having closed its end, ends the loop.
            const ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
            if (n <= 0)
                break;
            at += static_cast<std::size_t>(n);
        }
        // Closing the only write end is what gives the reader its end of file.
        close(fd);
    });
}

// Runs ondula until it ends, or stops it after a minute (a hang).
Outcome RunWithDeadline(std::vector<std::string> args, const std::string &dir,
                        const std::string &stdin_path = std::string(), bool *hung = nullptr)
{
    args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    std::vector<std::string> argv = {ONDULA_EXE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    options.stdin_path = stdin_path;
    // The captured streams lie in the test's own folder under names starting with a dot and are
    // removed before returning, so that later listings do not have to allow for them.
    options.stdout_path = dir + "/.stdout";
    options.stderr_path = dir + "/.stderr";
    Failure failure;
    auto child = Process::Start(argv, options, &failure);
    Outcome run;
    if (child == nullptr) {
        ADD_FAILURE() << failure.message;
        return run;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    bool ended = false;
    // Ended is asked before the clock is read, so a run that finishes right at the deadline still
    // counts as ended and not as hung.
    while (!(ended = child->Ended(&run.code)) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    if (!ended) {
        // SIGKILL cannot be caught or ignored, so the Wait after it does not depend on the stuck
        // program reacting.
        child->Signal(SIGKILL);
        run.code = child->Wait();
    }
    if (hung != nullptr)
        *hung = !ended;
    run.out = ReadBytes(options.stdout_path);
    run.err = ReadBytes(options.stderr_path);
    fs::remove(options.stdout_path);
    fs::remove(options.stderr_path);
    return run;
}

TEST(Files, PipesAndStandardStreams)
{
    // FeedFifo writes from within the test process. If the program closed its input early, the
    // default action of SIGPIPE would kill the whole test run; when ignored, the write just
    // returns an error.
    signal(SIGPIPE, SIG_IGN);
    const std::string dir = TestDir();
    WriteChart(dir + "/a.png", 48, 32);
    const std::string a = ReadBytes(dir + "/a.png");
    ASSERT_EQ(
        Ondula(With({"render", "--input", dir + "/a.png", "--output", dir + "/want.png"}, kWave))
            .code,
        0);
    const std::string want = ReadBytes(dir + "/want.png");
    ASSERT_TRUE(IsPng(want));

    // A file on standard input, by name and as "-"; and a pipe there (as
    // `--input <(cat a.png)` gives), read once.
    for (const std::string input : {"/dev/stdin", "-"}) {
        for (const bool pipe : {false, true}) {
            SCOPED_TRACE(input + (pipe ? " from a pipe" : " from a file"));
            std::string stdin_path = dir + "/a.png";
            std::thread feeder;
            if (pipe) {
                stdin_path = dir + "/fifo";
                // The FIFO of the previous round is still there, and mkfifo fails on a name that
                // exists. On the first round there is nothing to remove, which is not an error.
                fs::remove(stdin_path);
                ASSERT_EQ(mkfifo(stdin_path.c_str(), 0600), 0);
                // The feeder has to start before the program: opening a FIFO for reading normally
                // waits for a writer, and RunWithDeadline does not return until the run is over.
                feeder = FeedFifo(stdin_path, a);
            }
            bool hung = false;
            const Outcome run = RunWithDeadline(
                With({"render", "--input", input, "--output", dir + "/got.png"}, kWave), dir,
                stdin_path, &hung);
            if (feeder.joinable())
                feeder.join();
            EXPECT_FALSE(hung);
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_TRUE(SameBytes(ReadBytes(dir + "/got.png"), want));
            // Removed so that the next round cannot pass on the output of this one.
            fs::remove(dir + "/got.png");
        }
    }

    // A still from a FIFO, read once for every frame of a job.
    ASSERT_EQ(mkfifo((dir + "/still.png").c_str(), 0600), 0);
    // The chart is fed once, while the job has three frames. A program that opened the FIFO again
    // for the second frame would find no writer and wait, which the deadline reports as a hang.
    std::thread feeder = FeedFifo(dir + "/still.png", a);
    bool hung = false;
    Outcome run = RunWithDeadline(With({"animate", "--input", dir + "/still.png", "--frames", "0-2",
                                        "--output", dir + "/f%d.png"},
                                       kWave),
                                  dir, std::string(), &hung);
    feeder.join();
    EXPECT_FALSE(hung);
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(IsPng(ReadBytes(dir + "/f2.png")));

    // "-" as the output: the PNG on standard output, the report on stderr.
    RunOptions to_file;
    to_file.stdout_path = dir + "/stdout.png";
    run =
        Ondula(With({"render", "--input", dir + "/a.png", "--output", "-"}, kWave), true, to_file);
    EXPECT_EQ(run.code, 0) << run.err;
    // Equality with the file render also shows that no text of the report got mixed into the image
    // on standard output.
    EXPECT_TRUE(SameBytes(ReadBytes(dir + "/stdout.png"), want));
    // "fifo" is left from the last round above. The list has no file named "-", no got.png and no
    // temporary file.
    EXPECT_EQ(Listing(dir), (std::vector<std::string>{"a.png", "f0.png", "f1.png", "f2.png", "fifo",
                                                      "stdout.png", "still.png", "want.png"}));
}

// Starts `args`, waits until a file that is not among `finished` appears in
// `dir` (a file being written), signals the run and waits for it to end.
// False when the run ended before anything was caught in the writing.
bool InterruptWhileWriting(std::vector<std::string> args, const std::string &dir, int signal_number,
                           int *code)
{
    args.push_back("--plugin=" ONDULA_PLUGIN_PATH);
    args.push_back("--quiet");
    std::vector<std::string> argv = {ONDULA_EXE_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    ProcessOptions options;
    Failure failure;
    // Taken before the start, so files left by an earlier attempt are not mistaken for one now
    // being written.
    const std::vector<std::string> before = Listing(dir);
    auto child = Process::Start(argv, options, &failure);
    if (child == nullptr) {
        ADD_FAILURE() << failure.message;
        return false;
    }
    // A new name that does not end in ".png" counts as a file in the making: finished frames such
    // as f000.png are passed over, while a clip counts under its final .mp4 name too.
    const auto writing = [&] {
        for (const std::string &name : Listing(dir)) {
            const bool old = std::find(before.begin(), before.end(), name) != before.end();
            if (!old && name.size() > 4 && name.compare(name.size() - 4, 4, ".png") != 0)
                return true;
        }
        return false;
    };
    while (!writing()) {
        // Reached only when the scan found nothing. A run that has already ended cannot be
        // interrupted, so the caller has to try again.
        if (child->Ended(code))
            return false;
        // The pause is short because a file may be in the making for only a moment between two
        // scans.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    child->Signal(signal_number);
    *code = child->Wait();
    return true;
}

TEST(Files, AnInterruptedRunLeavesNoTemporaryFile)
{
    const std::string dir = TestDir();
    fs::create_directories(dir + "/in");
    fs::create_directories(dir + "/out");
    // Six million pixels make reading, rendering and writing slow enough for the polling to catch
    // a file half written.
    WriteChart(dir + "/in/big.png", 3000, 2000);
    struct Row {
        const char *name;
        std::vector<std::string> args;
    };
    std::vector<Row> rows = {
        {"render", {"render", "--input", dir + "/in/big.png", "--output", dir + "/out/one.png"}},
        {"animate",
         {"animate", "--input", dir + "/in/big.png", "--frames", "0-40", "--output",
          dir + "/out/f%03d.png"}},
    };
    // A clip: ffmpeg, which writes it, is stopped and its file removed.
    if (!FindProgram("ffmpeg").empty())
        rows.push_back({"clip",
                        {"animate", "--input", dir + "/in/big.png", "--frames", "0-40", "--output",
                         dir + "/out/clip.mp4"}});
    for (const Row &row : rows) {
        for (const int signal_number : {SIGINT, SIGTERM}) {
            SCOPED_TRACE(std::string(row.name) +
                         (signal_number == SIGINT ? " SIGINT" : " SIGTERM"));
            int code = 0;
            bool caught = false;
            // Catching a run in the act is a matter of timing, so one that ends too soon is
            // repeated, up to five runs in all.
            for (int attempt = 0; attempt < 5 && !caught; ++attempt)
                caught = InterruptWhileWriting(With(row.args, kWave), dir + "/out", signal_number,
                                               &code);
            ASSERT_TRUE(caught) << "the run ended before it could be interrupted";
            // The shell's convention for a death by signal: 130 for SIGINT (2) and 143 for SIGTERM
            // (15).
            EXPECT_EQ(code, 128 + signal_number);
            // Finished frames may stay; nothing else does.
            for (const std::string &name : Listing(dir + "/out")) {
                // A name of four characters or fewer is compared whole, since taking its last four
                // would go wrong. A clip.mp4 left behind fails here as well, so an interrupted
                // clip has to be gone.
                EXPECT_EQ(name.size() > 4 ? name.substr(name.size() - 4) : name, ".png") << name;
                EXPECT_TRUE(IsPng(ReadBytes(dir + "/out/" + name))) << name;
            }
            EXPECT_EQ(Listing(dir + "/in"), std::vector<std::string>{"big.png"});
            // Each signal and each row starts with an empty output folder.
            fs::remove_all(dir + "/out");
            fs::create_directories(dir + "/out");
        }
    }
}

#endif  // !_WIN32

// Names beyond ASCII in folders, files and the plug-in's path; on Windows
// the program takes them through its wide command line and opens them by
// wide name.
TEST(Files, NamesBeyondAscii)
{
    // The names are spelled as UTF-8 bytes, so they do not depend on the encoding of the source. A
    // hex escape runs on through any hex digit after it, so the character following one must not
    // be among 0-9 or a-f.
    const std::string dir = TestDir() + "/d\xC3\xA9j\xC3\xA0";
    fs::create_directories(PathOf(dir));
    // Keeps the real plug-in's extension, which differs between platforms.
    const std::string plugin =
        dir + "/Ondula-\xC3\xA9" + PathOf(ONDULA_PLUGIN_PATH).extension().string();
    fs::copy_file(PathOf(ONDULA_PLUGIN_PATH), PathOf(plugin));
    const std::string still = dir + "/vagu\xC3\xA9.png";
    Outcome run =
        Ondula({"render", "--plugin", plugin, "--radius", "20", "--output", still}, false);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(PathOf(still)));
    // The first run's output is this run's input, so such a name is tested for reading as well as
    // for writing.
    run = Ondula({"render", "--plugin", plugin, "--input", still, "--radius", "20", "--output",
                  dir + "/\xC3\xA9t\xC3\xA9.png"},
                 false);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(PathOf(dir + "/\xC3\xA9t\xC3\xA9.png")));
    // Nothing here creates the folder for the sequence, so the program has to make it, under a
    // name beyond ASCII.
    run = Ondula({"animate", "--plugin", plugin, "--input", still, "--frames", "0-1", "--output",
                  dir + "/s\xC3\xA9q/f%02d.png"},
                 false);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(fs::is_regular_file(PathOf(dir + "/s\xC3\xA9q/f01.png")));
}

// "-" as an output is standard output, wherever a command takes it, and
// never a file of that name: each runs in a folder of its own, where such a
// file would land.
TEST(Files, DashIsStandardOutputNeverAFileNamedDash)
{
    const std::string dir = TestDir() + "/dash";
    fs::create_directories(PathOf(dir));
    WriteChart(dir + "/a.png", 48, 32);
    // The working folder belongs to the whole process, so the destructor puts it back however the
    // test ends. `before` is initialised ahead of the constructor's body and thus holds the folder
    // from before the change.
    struct InFolder {
        fs::path before = fs::current_path();
        explicit InFolder(const fs::path &folder) { fs::current_path(folder); }
        ~InFolder() { fs::current_path(before); }
    } in_folder(PathOf(dir));
    struct Row {
        std::vector<std::string> args;
        int code;
        const char *starts;  // what standard output starts with
    } rows[] = {
        {With({"render", "--input", "a.png", "--output", "-"}, kWave), 0, "\x89PNG"},
        {With({"render", "--output", "-", "--keep-size"}, kWave), 0, "\x89PNG"},
        {With({"animate", "--input", "a.png", "--frames", "3", "--output", "-"}, kWave), 0,
         "\x89PNG"},
        // Two frames cannot share standard output, nor can the demo's files.
        {With({"animate", "--input", "a.png", "--frames", "0-1", "--output", "-"}, kWave), 2, ""},
        {{"demo", "--output-dir", "-"}, 2, ""},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.args.front() + " " + row.args[row.args.size() - 1]);
        RunOptions options;
        // One level above `dir`, so that the capture does not appear in the listing of the folder
        // under test.
        options.stdout_path = dir + "/../stdout.bin";
        const Outcome run = Ondula(row.args, true, options);
        EXPECT_EQ(run.code, row.code) << run.err;
        const std::string out = ReadBytes(options.stdout_path);
        // For a refused command `starts` is empty and this holds for any output; the check for
        // empty output below does the work there.
        EXPECT_EQ(out.compare(0, std::strlen(row.starts), row.starts), 0) << run.err;
        if (row.code != 0) {
            EXPECT_EQ(out, "");
            EXPECT_EQ(LineCount(run.err), 1u) << run.err;
        }
        // Checked after each run: neither a file nor a folder named "-" has appeared beside the
        // input.
        EXPECT_EQ(Listing(dir), std::vector<std::string>{"a.png"});
    }
}

#ifdef _WIN32
// Windows matches device names without regard to case, so both spellings mean the null device.
// Nothing can be read back from it, which leaves the exit code as the thing to check.
TEST(Files, TheNullDeviceTakesAFrame)
{
    for (const char *name : {"NUL", "nul"}) {
        SCOPED_TRACE(name);
        const Outcome run = Ondula({"render", "--radius", "10", "--output", name});
        EXPECT_EQ(run.code, 0) << run.err;
    }
}
#endif

}  // namespace
}  // namespace minihost::e2e
