#include "platform/dos/host_paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/core/short_str.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos_interface.h"

namespace platform::dos {

namespace {

bool IsDosForm(std::string_view path) {
    if (path.size() >= 2 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':')
        return true;
    return path.find('\\') != std::string_view::npos;
}

// Finds Name in Dir as written, else without regard to case; else returns it as written.
std::string MatchComponent(const std::string& dir, const std::string& name) {
    if (name == "." || name == "..") return name;
    std::string full = dir.empty() ? name : (dir.back() == '/' ? dir + name : dir + "/" + name);
    struct stat st {};
    if (lstat(full.c_str(), &st) == 0) return name;
    DIR* d = opendir(dir.empty() ? "." : dir.c_str());
    if (d == nullptr) return name;
    std::string found = name;
    while (dirent* e = readdir(d)) {
        if (strcasecmp(e->d_name, name.c_str()) == 0) {
            found = e->d_name;
            break;
        }
    }
    closedir(d);
    return found;
}

std::string LookUpCaseless(const std::string& path) {
    std::string result;
    std::size_t i = 0;
    if (!path.empty() && path[0] == '/') {
        result = "/";
        i = 1;
    }
    while (i <= path.size()) {
        std::size_t slash = path.find('/', i);
        if (slash == std::string::npos) slash = path.size();
        std::string part = path.substr(i, slash - i);
        if (!part.empty()) {
            std::string matched = MatchComponent(result, part);
            if (!result.empty() && result.back() != '/') result += '/';
            result += matched;
        }
        if (slash < path.size() && slash + 1 == path.size()) result += '/';
        i = slash + 1;
    }
    return result.empty() ? path : result;
}

// A host program has no extension; DOS looks for one. So a name ending in .EXE or .COM
// that does not exist stands for the executable host file without the extension.
std::string HostProgramName(const std::string& host) {
    struct stat st {};
    if (host.size() < 5 || ::stat(host.c_str(), &st) == 0) return host;
    std::string ext = host.substr(host.size() - 4);
    for (char& c : ext) c = UpCase(c);
    if (ext != ".EXE" && ext != ".COM") return host;
    std::string bare = host.substr(0, host.size() - 4);
    if (::stat(bare.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(bare.c_str(), X_OK) == 0)
        return bare;
    return host;
}

}  // namespace

std::uint16_t ErrorFromErrno(int err, bool creating) {
    switch (err) {
        case ENOENT:
            return creating ? kPathNotFound : kFileNotFound;
        case ENOTDIR:
            return kPathNotFound;
        case EACCES:
        case EPERM:
        case EISDIR:
        case EROFS:
        case EEXIST:
            return kAccessDenied;
        case EMFILE:
        case ENFILE:
            return kTooManyOpenFiles;
        case EBADF:
            return kInvalidHandle;
        default:
            return kAccessDenied;
    }
}

bool IsReadOnlyFile(const std::string& host) {
    struct stat st {};
    return ::stat(host.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           (st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0;
}

std::uint16_t MissingError(const std::string& host) {
    std::string dir = host.substr(
        0, host.find_last_of('/') == std::string::npos ? 0 : host.find_last_of('/') + 1);
    if (dir.empty()) return kFileNotFound;
    struct stat st {};
    return (stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) ? kFileNotFound : kPathNotFound;
}

std::string HostPath(std::string_view dosPath) {
    std::string path(dosPath);
    if (IsDosForm(path)) {
        std::string root;
        if (path.size() >= 2 && path[1] == ':') {
            char drive = path[0];
            path = path.substr(2);
            root = DriveRoot(drive);
            if (root.empty()) return std::string();  // no such drive
            std::replace(path.begin(), path.end(), '\\', '/');
            if (path.empty() || path[0] != '/') {
                path = HostCurrentDirectory(UpCase(drive) - 'A') + path;
            } else {
                path = root + path.substr(1);
            }
        } else {
            // A backslash at the start is the current drive's root; a slash there is the
            // host's, as in a host path that a backslash was put after (C:'s root by default,
            // but not when the current drive is another).
            bool driveRooted = !path.empty() && path[0] == '\\';
            std::replace(path.begin(), path.end(), '\\', '/');
            if (driveRooted) path = DriveRoot(char('A' + CurrentDrive())) + path.substr(1);
        }
    }
    return LookUpCaseless(path);
}

std::string HostProgramPath(std::string_view dosPath) {
    std::string host = HostPath(dosPath);
    return host.empty() ? host : HostProgramName(host);
}

}  // namespace platform::dos
