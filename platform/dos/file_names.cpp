/*
 * Maps DOS names to host paths and carries out calls on them with the host's own file functions,
 * answering in DOS error codes. An empty host path, as for a drive that does not exist, ends a
 * call before the host is touched. Otherwise a failing host call is translated, with a missing
 * name split into file or directory not found. ParseFileName stands apart: it reads text from the
 * program's memory and writes the FCB there, opening no file.
 */
#include "platform/dos/file_names.h"

#include <dirent.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "platform/core/memory.h"
#include "platform/core/short_str.h"
#include "platform/dos/directories.h"
#include "platform/dos/dos_interface.h"
#include "platform/dos/host_paths.h"
#include "platform/extensions.h"

namespace platform::dos {

std::uint16_t Delete(std::string_view path) {
    std::string host = HostPath(path);
    if (host.empty()) return kPathNotFound;
    if (::unlink(host.c_str()) != 0) {
        // ENOENT covers both a missing file and a missing directory; MissingError looks at the
        // directory to tell DOS which it was.
        return errno == ENOENT ? MissingError(host) : ErrorFromErrno(errno, false);
    }
    return kNoError;
}

std::uint16_t Rename(std::string_view from, std::string_view to) {
    std::string a = HostPath(from), b = HostPath(to);
    if (a.empty() || b.empty()) return kPathNotFound;
    struct stat st {};
    // HostPath has already matched the target without regard to case, so README.TXT is refused
    // when readme.txt exists.
    if (::stat(b.c_str(), &st) == 0) return kAccessDenied;  // DOS will not rename over a file
    if (::rename(a.c_str(), b.c_str()) != 0) {
        return errno == ENOENT ? MissingError(a) : ErrorFromErrno(errno, false);
    }
    return kNoError;
}

std::uint16_t ReplaceFile(std::string_view from, std::string_view to) {
    std::string a = HostPath(from), b = HostPath(to);
    if (a.empty() || b.empty()) return kPathNotFound;
    // The host's rename goes by the directory's permissions and not the target's, so without this
    // test a read-only target would be replaced.
    if (IsReadOnlyFile(b)) return kAccessDenied;  // as a create over it would be refused
    if (::rename(a.c_str(), b.c_str()) != 0) {
        return errno == ENOENT ? MissingError(a) : ErrorFromErrno(errno, false);
    }
    return kNoError;
}

namespace {

std::uint8_t AttributesOf(const struct stat& st) {
    std::uint8_t a = 0;
    if (S_ISDIR(st.st_mode))
        a |= kAttrDirectory;
    else
        a |= kAttrArchive;
    // Goes by the mode bits alone, not by what this process may do: 0444 is read-only, 0644 is
    // not.
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) a |= kAttrReadOnly;
    return a;
}

}  // namespace

std::uint16_t GetAttributes(std::string_view path, std::uint16_t& attributes) {
    // The program lookup lets TOOL.EXE stand for an executable host file TOOL, here and in
    // FindFirst.
    std::string host = HostProgramPath(path);
    struct stat st {};
    if (host.empty()) return kPathNotFound;
    if (::stat(host.c_str(), &st) != 0) return MissingError(host);
    attributes = AttributesOf(st);
    return kNoError;
}

// Takes the first match in the order the host lists the directory, which is not sorted, and fills
// result only on success. Directories are passed over unless attributes asks for them.
std::uint16_t FindFirst(std::string_view pattern, std::uint8_t attributes, FindResult& result) {
    std::string host = HostProgramPath(pattern);
    if (host.empty()) return kPathNotFound;
    std::size_t slash = host.find_last_of('/');
    // The slash stays on dir, so that a name in the root gives "/" and not an empty string.
    std::string dir = slash == std::string::npos ? "." : host.substr(0, slash + 1);
    std::string name = slash == std::string::npos ? host : host.substr(slash + 1);
    if (name.empty()) return kFileNotFound;
    // DOS matches *.* against every name, also those without an extension.
    if (name == "*.*") name = "*";
    DIR* d = opendir(dir.c_str());
    if (d == nullptr) return kPathNotFound;
    std::uint16_t err = kFileNotFound;
    while (dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        if (fnmatch(name.c_str(), e->d_name, FNM_CASEFOLD) != 0) continue;
        std::string full = (dir.back() == '/' ? dir : dir + "/") + e->d_name;
        struct stat st {};
        // An entry that went away since it was listed, or a link to nothing, is passed over.
        if (::stat(full.c_str(), &st) != 0) continue;
        std::uint8_t a = AttributesOf(st);
        if ((a & kAttrDirectory) && !(attributes & kAttrDirectory)) continue;
        result.Attributes = a;
        result.Size = std::uint32_t(st.st_size);
        result.Name = e->d_name;
        err = kNoError;
        break;
    }
    closedir(d);
    return err;
}

// Name into FCB (29h): drive, eight name and three extension characters, "*" as "?"s.
void ParseFileName(cpu::Registers& r) {
    auto at = [&](std::uint16_t i) {
        return char(memory::ReadByte(r.ds, std::uint16_t(r.si + i)));
    };
    // strchr also finds the string's closing zero, so the end of the text has to be excluded by
    // hand.
    auto isSeparator = [](char c) { return std::strchr(":.;,=+ \t", c) != nullptr && c != '\0'; };
    auto isTerminator = [](char c) {
        return c == '\0' || c == '\r' || std::strchr(":.;,=+ \t/\"[]<>|", c) != nullptr;
    };
    std::uint16_t i = 0;
    while (at(i) == ' ' || at(i) == '\t') ++i;
    if ((r.al & 0x01) && isSeparator(at(i))) ++i;
    while (at(i) == ' ' || at(i) == '\t') ++i;
    std::uint8_t* fcb = memory::At(r.es, r.di);
    std::uint8_t result = 0;
    fcb[0] = 0;
    if (at(i + 1) == ':' && std::isalpha(static_cast<unsigned char>(at(i)))) {
        int drive = UpCase(at(i)) - 'A';
        fcb[0] = std::uint8_t(drive + 1);
        // FFh stays to the end: parsing goes on and fills the fields, but a wildcard no longer
        // turns the result into 1.
        if (!DriveExists(drive)) result = 0xFF;
        i = std::uint16_t(i + 2);
    }
    auto field = [&](int start, int width) {
        int n = 0;
        for (; !isTerminator(at(i)) && at(i) != '.'; ++i) {
            char c = at(i);
            if (c == '*') {
                while (n < width) fcb[start + n++] = '?';
                result = result == 0xFF ? result : 1;
                continue;
            }
            if (c == '?') result = result == 0xFF ? result : 1;
            if (n < width) fcb[start + n++] = std::uint8_t(UpCase(c));
        }
        while (n < width) fcb[start + n++] = ' ';
    };
    field(1, 8);
    if (at(i) == '.') {
        ++i;
        field(9, 3);
    } else {
        std::memset(fcb + 9, ' ', 3);
    }
    // SI is left on the first character not used, five further on for "ab*.c".
    r.si = std::uint16_t(r.si + i);
    r.al = result;
}

}  // namespace platform::dos
