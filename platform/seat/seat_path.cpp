/*
 * Finds the directory and socket name under which a node's seat is published. DefaultSeatPath
 * takes the runtime directory from the settings, SeatDirectory picks a base and a directory in it,
 * and PrivateDirectory vets each one on disk. An empty string means failure, with the reason in
 * the caller's error text.
 */
#include "platform/seat/seat_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "platform/core/host_settings.h"

namespace platform::seat {
namespace {

// A directory that is the user's alone: a real directory (no link), owned by the user, with
// no access for group or others.
bool PrivateDirectory(const std::string& path, bool make, std::string& error) {
    // EEXIST passes here because the checks below judge whatever already stands at the path.
    if (make && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot make " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    // lstat does not follow a link, so a link to a directory fails the S_ISDIR test.
    if (lstat(path.c_str(), &st) != 0) {
        error = path + ": " + std::strerror(errno);
        return false;
    }
    if (!S_ISDIR(st.st_mode)) {
        error = path + " is not a directory";
        return false;
    }
    if (st.st_uid != geteuid()) {
        error = path + " belongs to another user";
        return false;
    }
    // Mode 0750 leaves 050 under this mask and is refused; 0700 leaves 0.
    if ((st.st_mode & 077) != 0) {
        char mode[8];
        std::snprintf(mode, sizeof mode, "%03o", unsigned(st.st_mode & 0777));
        error = path + " is open to other users (mode " + mode + ")";
        return false;
    }
    return true;
}

}  // namespace

std::string SeatDirectory(const char* runtimeDir, std::string& error) {
    std::string uid = std::to_string(geteuid());
    std::string base;
    std::string ignored;
    if (runtimeDir != nullptr && runtimeDir[0] == '/') {
        base = runtimeDir;
    } else if (PrivateDirectory("/run/user/" + uid, false, ignored)) {
        base = "/run/user/" + uid;
    }
    if (!base.empty()) {
        // Once a base is chosen, its failure is final: /tmp is used only when no base was found.
        if (!PrivateDirectory(base, false, error)) return {};
        std::string dir = base + "/gantry";
        return PrivateDirectory(dir, true, error) ? dir : std::string();
    }
    std::string dir = "/tmp/gantry-" + uid;
    return PrivateDirectory(dir, true, error) ? dir : std::string();
}

std::string DefaultSeatPath(int node, std::string& error) {
    const std::optional<std::string>& runtimeDir = settings::Current().RuntimeDir;
    std::string dir = SeatDirectory(runtimeDir ? runtimeDir->c_str() : nullptr, error);
    if (dir.empty()) return {};
    return dir + "/node" + std::to_string(node) + ".seat";
}

}  // namespace platform::seat
