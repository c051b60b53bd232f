#include "minihost/farm/claim.h"

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "minihost/platform/files.h"
#include "minihost/platform/paths.h"

namespace minihost::farm {

namespace {

constexpr const char *kMagic = "ondula-farm-claim 1";

struct Claim {
    std::string id;
    std::string folder;
};

std::string ClaimText(const FarmRecord &record)
{
    return std::string(kMagic) + "\nid=" + record.id + "\nfolder=" + record.folder + "\n";
}

// False when there is no claim, or one still being made (never: it is
// linked into place whole) or written by something else.
bool ReadClaim(const std::string &path, Claim *claim, bool *exists)
{
    std::ifstream in(path, std::ios::binary);
    *exists = static_cast<bool>(in);
    std::string magic, id, folder;
    if (!in || !std::getline(in, magic) || magic != kMagic || !std::getline(in, id) ||
        id.rfind("id=", 0) != 0 || !std::getline(in, folder) || folder.rfind("folder=", 0) != 0)
        return false;
    claim->id = id.substr(3);
    claim->folder = folder.substr(7);
    return true;
}

// Whether the farm folder a claim names still holds the job it names. Only
// a folder that plainly holds no such job frees the claim: one that cannot
// be read now (storage away) keeps it.
bool ClaimIsLive(const Claim &claim)
{
    FarmRecord holder;
    holder.folder = claim.folder;
    std::error_code ec;
    const bool there = std::filesystem::exists(PathOf(holder.RecordPath()), ec);
    if (ec)
        return true;
    if (!there)
        return false;
    Failure ignored;
    return !ReadRecord(claim.folder, &holder, &ignored) || holder.id == claim.id;
}

std::string HeldMessage(const std::string &output, const std::string &path, const Claim &claim)
{
    return output + " is the output of another farm job, " + claim.folder + " (its claim " + path +
           "): one output takes one job; cancel that job and remove its farm folder, "
           "or choose another --output";
}

}  // namespace

std::string ClaimPath(const std::string &output)
{
    const std::filesystem::path path = PathOf(output);
    return TextOf(path.parent_path() / PathOf("." + TextOf(path.filename()) + ".ondula-farm"));
}

bool ClaimOutput(const FarmRecord &record, Failure *failure)
{
    const std::string path = ClaimPath(record.output);
    const std::string text = ClaimText(record);
    for (int round = 0; round < 8; ++round) {
        bool exists = false;
        if (CreateExclusively(path, text, &exists, failure))
            return true;
        if (!exists)
            return false;
        // The claim there, judged on the file the name stands for while it
        // is locked: a stale claim is removed only by the one submit that
        // holds that lock and still finds it there, and nothing else changes
        // what the name stands for (a live claim is removed only by its own
        // job), so of the submits that find it stale one takes it over.
        const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
        if (fd < 0)
            continue;  // gone since: try again
        const auto finish = [fd](bool result) {
            close(fd);  // and the lock with it
            return result;
        };
        if (flock(fd, LOCK_EX) != 0) {
            SetFailure(failure, FailureKind::Output,
                       "cannot lock " + path + ", the claim on " + record.output + ": " +
                           std::generic_category().message(errno));
            return finish(false);
        }
        struct stat locked {
        }, named{};
        if (fstat(fd, &locked) != 0 || stat(path.c_str(), &named) != 0 ||
            locked.st_ino != named.st_ino || locked.st_dev != named.st_dev) {
            finish(true);
            continue;  // replaced while this waited: look again
        }
        Claim claim;
        bool there = false;
        if (!ReadClaim(path, &claim, &there)) {
            SetFailure(failure, FailureKind::Output,
                       record.output + " is claimed by " + path +
                           ", which is not a farm job's claim: remove it if nothing writes there");
            return finish(false);
        }
        if (claim.id == record.id)
            return finish(true);
        if (ClaimIsLive(claim)) {
            SetFailure(failure, FailureKind::Output, HeldMessage(record.output, path, claim));
            return finish(false);
        }
        // The farm folder it names no longer holds its job.
        if (unlink(path.c_str()) != 0) {
            SetFailure(failure, FailureKind::Output,
                       "cannot remove " + path + ", the claim of a farm job that is gone: " +
                           std::generic_category().message(errno));
            return finish(false);
        }
        finish(true);
    }
    return SetFailure(failure, FailureKind::Output,
                      record.output + " was claimed by another farm job just now");
}

bool HoldsOutput(const FarmRecord &record, Failure *failure)
{
    const std::string path = ClaimPath(record.output);
    Claim claim;
    bool exists = false;
    if (ReadClaim(path, &claim, &exists) && claim.id == record.id)
        return true;
    return SetFailure(failure, FailureKind::Output,
                      exists ? record.output + " is no longer this farm job's output (" + path +
                                   " names another job): it is not written"
                             : record.output + " is no longer this farm job's output (its claim " +
                                   path + " is gone): it is not written");
}

void ReleaseOutput(const FarmRecord &record)
{
    const std::string path = ClaimPath(record.output);
    Claim claim;
    bool exists = false;
    if (ReadClaim(path, &claim, &exists) && claim.id == record.id)
        std::remove(path.c_str());
}

}  // namespace minihost::farm
