/*
 * Saves a farm job's state as a text file of key=value lines and reads it back. WriteRecord builds
 * the whole text in memory, writes it beside the record and renames it into place. ReadRecord
 * parses into a local record and hands it over only after the last check, so a failed read leaves
 * the caller's record as it was. Escape and Unescape are inverses that keep each value on one
 * line, and task lists pass through ArraySpec and ParseArraySpec.
 */
#include "minihost/farm/record.h"

#include <charconv>
#include <cstdio>
#include <fstream>
#include <sstream>

#include <unistd.h>

namespace minihost::farm {

namespace {

// ReadRecord compares the first line with this exactly, so changing it makes the records already
// on disk unreadable.
constexpr const char *kMagic = "ondula-farm 1";

// Values are one line each: a backslash and a line break are escaped.
std::string Escape(const std::string &value)
{
    std::string out;
    for (char c : value) {
        if (c == '\\')
            out += "\\\\";
        else if (c == '\n')
            out += "\\n";
        else
            out += c;
    }
    return out;
}

// Undoes Escape in one pass from the left, so an escaped backslash followed by the letter n stays
// a backslash and an n and does not turn into a line break. A backslash at the end or before
// another character gives false, with *out holding what was decoded so far.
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

// The whole text must be a number: from_chars stops at the first character it cannot use, so "12x"
// leaves `at` short of the end and fails. A minus sign passes, so callers check the range
// themselves; an overflow comes back in `ec`.
bool Number(const std::string &text, int64_t *value)
{
    const char *end = text.data() + text.size();
    auto [at, ec] = std::from_chars(text.data(), end, *value);
    return ec == std::errc() && at == end && !text.empty();
}

}  // namespace

bool WriteRecord(const FarmRecord &r, std::string *error)
{
    std::ostringstream text;
    text << kMagic << "\n"
         << "first=" << r.chunks.first << "\nlast=" << r.chunks.last
         << "\nchunk=" << r.chunks.chunk << "\n"
         << "output=" << Escape(r.output) << "\nframes=" << Escape(r.frames) << "\n"
         << "assemble=" << (r.assemble ? 1 : 0) << "\ncancelled=" << (r.cancelled ? 1 : 0) << "\n";
    for (const std::string &arg : r.sbatch)
        text << "sbatch=" << Escape(arg) << "\n";
    // Three words, such as "120 121 0-3". An empty one is written as "-", because ReadRecord
    // splits at spaces and would otherwise take the next word in its place.
    for (const Attempt &a : r.attempts)
        text << "attempt=" << (a.array_job.empty() ? "-" : a.array_job) << " "
             << (a.assemble_job.empty() ? "-" : a.assemble_job) << " "
             << (a.tasks.empty() ? "-" : ArraySpec(a.tasks)) << "\n";
    const std::string path = r.RecordPath();
    // In the record's own folder, since a rename cannot cross file systems; the process id keeps
    // two processes from writing the same temporary file.
    const std::string temp = path + "." + std::to_string(getpid()) + ".tmp";
    {
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        out << text.str();
        // Pushes the buffered text out now, so that a full disk shows in the check below and not
        // at the close, where it would go unnoticed.
        out.flush();
        if (!out.good()) {
            std::remove(temp.c_str());
            *error = "cannot write " + path;
            return false;
        }
    }
    // The stream is closed by the end of its block. The rename replaces an older record in one
    // step, so a reader finds either the old text or the new one, whole.
    if (std::rename(temp.c_str(), path.c_str()) != 0) {
        std::remove(temp.c_str());
        *error = "cannot write " + path;
        return false;
    }
    return true;
}

bool ReadRecord(const std::string &folder, FarmRecord *record, std::string *error)
{
    FarmRecord r;
    // The folder is not stored in the file. It has to be set before RecordPath can give the path.
    r.folder = folder;
    const std::string path = r.RecordPath();
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        *error = "no farm job in " + folder + " (" + path + " cannot be read)";
        return false;
    }
    std::string line;
    if (!std::getline(in, line) || line != kMagic) {
        *error = path + " is not a farm job record";
        return false;
    }
    const auto bad = [&](const std::string &what) {
        *error = path + ": " + what;
        return false;
    };
    bool have_first = false, have_last = false, have_chunk = false;
    while (std::getline(in, line)) {
        if (line.empty())
            continue;
        // Only the first "=" splits the line, so a value may hold more: "sbatch=--time=10" gives
        // the key "sbatch" and the value "--time=10".
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos)
            return bad("a line without \"=\"");
        const std::string key = line.substr(0, eq);
        std::string value;
        if (!Unescape(line.substr(eq + 1), &value))
            return bad("a bad escape in " + key);
        int64_t n = 0;
        if (key == "first" || key == "last" || key == "chunk") {
            // A chunk of 0 is refused here because Chunks::Tasks divides by it.
            if (!Number(value, &n) || n < 0 || (key == "chunk" && n < 1))
                return bad("a bad " + key);
            (key == "first" ? r.chunks.first : key == "last" ? r.chunks.last : r.chunks.chunk) = n;
            (key == "first" ? have_first : key == "last" ? have_last : have_chunk) = true;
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
            // The tasks and the array job are either both "-" or both given, as SubmitAttempt
            // submits no array without tasks. "- 121 -" is an assemble job on its own.
            if (!(words >> a.array_job >> a.assemble_job >> tasks_text) ||
                (tasks_text != "-" && !ParseArraySpec(tasks_text, &a.tasks)) ||
                (tasks_text == "-") != (a.array_job == "-"))
                return bad("a bad attempt line");
            if (a.array_job == "-")
                a.array_job.clear();
            if (a.assemble_job == "-")
                a.assemble_job.clear();
            r.attempts.push_back(a);
        } else {
            // A key added to WriteRecord needs a branch above, or the new records fail here.
            return bad("an unknown key " + key);
        }
    }
    // Flags tell whether the numbers were given, since 0 is a valid first or last frame.
    if (!have_first || !have_last || !have_chunk || r.chunks.last < r.chunks.first ||
        r.frames.empty() || r.output.empty())
        return bad("incomplete");
    // Task numbers start at 0: frames 1 to 10 in chunks of 4 make (10 - 1) / 4 + 1 = 3 tasks, so a
    // task 3 is refused.
    for (const Attempt &a : r.attempts)
        for (int64_t t : a.tasks)
            if (t >= r.chunks.Tasks())
                return bad("a task past the last one");
    *record = std::move(r);
    return true;
}

}  // namespace minihost::farm
