/*
 * Stores a farm job as a text file of key=value lines and reads it back with every field checked,
 * and builds and parses the Slurm job names that carry the job's id. A first record is made
 * through a hard link, so it fails if one is there already; later versions replace the file whole.
 * Writing and reading must agree on the escapes, on "-" for an empty word and on the first line,
 * so a change to one side needs the same change on the other.
 */
#include "minihost/farm/record.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <unistd.h>

#include "minihost/platform/files.h"
#include "minihost/platform/paths.h"

namespace minihost::farm {

namespace {

// ReadRecord compares the whole first line with this, so raising the number makes it refuse
// records that carry the old one, with the message about another version.
constexpr const char *kMagic = "ondula-farm 2";

// Values are one line each: a backslash and a line break are escaped.
std::string Escape(const std::string &value)
{
    std::string out;
    for (char c : value) {
        // The backslash is doubled so that a value holding a real backslash followed by n does not
        // come back as a line break.
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Undoes Escape and refuses what Escape cannot produce: a backslash at the end of the value, or
// one followed by anything but n or another backslash. On failure *out holds the part decoded so
// far.
bool Unescape(const std::string &value, std::string *out)
{
    out->clear();
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] != '\\') {
            *out += value[i];
            continue;
        }
        if (++i == value.size())
            return false;
        if (value[i] == 'n')
            *out += '\n';
        else if (value[i] == '\\')
            *out += '\\';
        else
            return false;
    }
    return true;
}

// The whole text has to be one decimal number: "12x", an empty text and a value beyond int64_t all
// fail. A minus sign is accepted, so callers check the range themselves.
bool Number(const std::string &text, int64_t *value)
{
    const char *end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && at == end && !text.empty();
}

// The folder is left out, since ReadRecord takes it from its caller.
std::string RecordText(const FarmRecord &r)
{
    std::ostringstream text;
    text << kMagic << "\n"
         << "id=" << r.id << "\n"
         << "first=" << r.chunks.first << "\nlast=" << r.chunks.last << "\nchunk=" << r.chunks.chunk
         << "\n"
         << "output=" << Escape(r.output) << "\nframes=" << Escape(r.frames) << "\n"
         << "assemble=" << (r.assemble ? 1 : 0) << "\ncancelled=" << (r.cancelled ? 1 : 0) << "\n";
    for (const std::string &arg : r.sbatch)
        text << "sbatch=" << Escape(arg) << "\n";
    // The three words of an attempt are read back by splitting at spaces, so an empty one is
    // written as "-" to keep the others in place. An attempt for tasks 0 to 3 whose ids are not
    // known yet becomes "attempt=- - 0-3".
    for (const Attempt &a : r.attempts)
        text << "attempt=" << (a.array_job.empty() ? "-" : a.array_job) << " "
             << (a.assemble_job.empty() ? "-" : a.assemble_job) << " "
             << (a.tasks.empty() ? "-" : ArraySpec(a.tasks)) << "\n";
    return text.str();
}

bool IsFarmId(const std::string &text)
{
    if (text.size() != 16)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool Digits(const std::string &text)
{
    if (text.empty() || text.size() > 9)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

}  // namespace

// Two 32-bit draws make one 64-bit value; the first is widened before the shift, which would
// otherwise push its bits out. Zero padding keeps the length at 16, and the lower-case digits are
// what IsFarmId accepts.
std::string NewFarmId()
{
    std::random_device device;
    const uint64_t value = uint64_t(device()) << 32 | device();
    char id[17];
    std::snprintf(id, sizeof id, "%016llx", static_cast<unsigned long long>(value));
    return id;
}

// With the output "my clip.mp4", the first attempt gets "ondula-my_clip.", the id and ".1". Every
// other byte becomes "_", dots included, because ParseSlurmJobName splits at dots; commas and bars
// would likewise upset the name list and rows that slurm.cpp exchanges with squeue.
std::string SlurmJobName(const FarmRecord &record, std::size_t attempt, bool assemble)
{
    // The output's name in the characters every tool shows plainly.
    const std::string stem = TextOf(PathOf(record.output).stem());
    std::string name = "ondula";
    for (char c : stem) {
        // The cap covers "ondula", the dash and up to 33 bytes of the stem; the id and number are
        // added afterwards and are never cut.
        if (name.size() >= 40)
            break;
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                           (c >= '0' && c <= '9') || c == '-' || c == '_';
        // True only before the first byte of the stem, so the dash is added once, and not at all
        // for an empty stem.
        if (name.size() == 6)
            name += '-';
        name += plain ? c : '_';
    }
    name += "." + record.id + "." + std::to_string(attempt + 1);
    return assemble ? name + ".assemble" : name;
}

bool ParseSlurmJobName(const std::string &name, std::string *farm_id)
{
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (true) {
        const std::size_t dot = name.find('.', at);
        parts.push_back(name.substr(at, dot == std::string::npos ? std::string::npos : dot - at));
        if (dot == std::string::npos)
            break;
        at = dot + 1;
    }
    // Dropping the suffix lets both kinds of job go through the same check of three parts.
    if (parts.size() == 4 && parts[3] == "assemble")
        parts.pop_back();
    if (parts.size() != 3 || parts[0].rfind("ondula", 0) != 0 || !IsFarmId(parts[1]) ||
        !Digits(parts[2]))
        return false;
    *farm_id = parts[1];
    return true;
}

bool WriteWhole(const std::string &path, const std::string &text, Failure *failure)
{
    return WriteFileAtomically(
        path,
        [&text](std::FILE *file, Failure *why) {
            if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
                return SetFailure(why, FailureKind::Output, std::generic_category().message(errno));
            return true;
        },
        failure);
}

bool WriteRecord(const FarmRecord &r, Failure *failure)
{
    return WriteWhole(r.RecordPath(), RecordText(r), failure);
}

bool CreateRecord(const FarmRecord &record, bool *taken, Failure *failure)
{
    return CreateExclusively(record.RecordPath(), RecordText(record), taken, failure);
}

// Three outcomes: true when the file was made, false with *exists set when the name was taken, and
// false with *failure filled for an error. In the second case *failure is not set here, so callers
// must look at *exists first.
bool CreateExclusively(const std::string &path, const std::string &text, bool *exists,
                       Failure *failure)
{
    *exists = false;
    // Written whole under the writer's own temporary name, then linked to
    // its name: link(2), unlike rename, never replaces a file that is there.
    PendingFile temp;
    if (!temp.Begin(path, failure))
        return false;
    const auto fail = [&](int err) {
        return SetFailure(failure, FailureKind::Output,
                          "cannot write " + path + ": " + std::generic_category().message(err));
    };
    // Without O_CREAT, this relies on Begin having made the temporary file already.
    const int fd = open(temp.temp_path().c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return fail(errno);
    std::size_t at = 0;
    // write may take only part of the text, so the loop goes on from the first byte not yet
    // written.
    while (at < text.size()) {
        const ssize_t n = write(fd, text.data() + at, text.size() - at);
        if (n < 0) {
            // close can change errno, so the cause is kept before it.
            const int err = errno;
            close(fd);
            return fail(err);
        }
        at += static_cast<std::size_t>(n);
    }
    // The text is flushed to disk before the final name exists, so the name cannot come to point
    // at data that was never stored.
    if (fsync(fd) != 0 || close(fd) != 0)
        return fail(errno);
    if (link(temp.temp_path().c_str(), path.c_str()) == 0)
        return true;
    if (errno == EEXIST) {
        *exists = true;
        return false;
    }
    return fail(errno);
}

// Parses into a local record and moves it out at the very end, so a failure leaves *record as it
// was. Scalar keys may come in any order and a repeated one takes its last value, while sbatch and
// attempt lines are collected in file order.
bool ReadRecord(const std::string &folder, FarmRecord *record, Failure *failure)
{
    FarmRecord r;
    r.folder = folder;
    const std::string path = r.RecordPath();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return SetFailure(failure, FailureKind::Input,
                          "no farm job in " + folder + " (" + path + " cannot be read)");
    }
    std::string line;
    if (!std::getline(in, line) || line != kMagic) {
        return SetFailure(failure, FailureKind::Input,
                          line.rfind("ondula-farm ", 0) == 0
                              ? path + " was written by another version of ondula, which follows it"
                              : path + " is not a farm job record");
    }
    const auto bad = [&](const std::string &what) {
        return SetFailure(failure, FailureKind::Input, path + ": " + what);
    };
    bool have_first = false, have_last = false, have_chunk = false;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Split at the first "=" only, as values may hold more: "sbatch=--mem=4G" gives the key
        // "sbatch" and the value "--mem=4G".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return bad("a line without \"=\"");
        const std::string key = line.substr(0, eq);
        std::string value;
        if (!Unescape(line.substr(eq + 1), &value))
            return bad("a bad escape in " + key);
        int64_t n = 0;
        if (key == "first" || key == "last" || key == "chunk") {
            // A chunk of at least 1 is required because Chunks::Tasks divides by it.
            if (!Number(value, &n) || n < 0 || (key == "chunk" && n < 1))
                return bad("a bad " + key);
            (key == "first" ? r.chunks.first : key == "last" ? r.chunks.last : r.chunks.chunk) = n;
            (key == "first" ? have_first : key == "last" ? have_last : have_chunk) = true;
        } else if (key == "id") {
            if (!IsFarmId(value))
                return bad("a bad id");
            r.id = value;
        } else if (key == "output") {
            r.output = value;
        } else if (key == "frames") {
            r.frames = value;
        } else if (key == "assemble") {
            r.assemble = value == "1";
        } else if (key == "cancelled") {
            r.cancelled = value == "1";
        } else if (key == "sbatch") {
            r.sbatch.push_back(value);
        } else if (key == "attempt") {
            std::istringstream words(value);
            Attempt a;
            std::string tasks_text;
            // An attempt may have tasks without a job id, when it was recorded before sbatch
            // answered, but a job id without tasks is refused.
            if (!(words >> a.array_job >> a.assemble_job >> tasks_text) ||
                (tasks_text != "-" && !ParseArraySpec(tasks_text, &a.tasks)) ||
                (tasks_text == "-" && a.array_job != "-"))
                return bad("a bad attempt line");
            if (a.array_job == "-")
                a.array_job.clear();
            if (a.assemble_job == "-")
                a.assemble_job.clear();
            r.attempts.push_back(a);
        } else {
            return bad("an unknown key " + key);
        }
    }
    if (!have_first || !have_last || !have_chunk || r.chunks.last < r.chunks.first ||
        r.frames.empty() || r.output.empty() || r.id.empty())
        return bad("incomplete");
    // Checked after the loop because the frame range may follow the attempts in the file. Frames 1
    // to 100 in chunks of 30 make 99 / 30 + 1 = 4 tasks, so 3 is the highest number accepted.
    for (const Attempt &a : r.attempts)
        for (int64_t t : a.tasks)
            if (t >= r.chunks.Tasks())
                return bad("a task past the last one");
    *record = std::move(r);
    return true;
}

}  // namespace minihost::farm
