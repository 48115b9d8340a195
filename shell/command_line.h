// From a request to run something to a program file: the command processor from COMSPEC,
// the PATH search with the .COM, .EXE, .BAT order, the path splitter, the swap file's
// directory and the redirections at the end of a command line. All file-system work goes
// through DOS.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/core/short_str.h"

namespace shell {

using platform::ShortStr;

extern ShortStr<255> ShellPath;  // the resolved command processor; empty until found
extern ShortStr<255> ShellArgs;  // its switches from COMSPEC, a blank after them

// ResolveProgram's kinds.
constexpr int kNotFound = 0, kLoadable = 1, kBatchFile = 2, kShellItself = 3;

// FileSplit flags and errors.
constexpr std::uint16_t kSplitWildcard = 0x0001, kSplitExtension = 0x0002, kSplitName = 0x0004,
                        kSplitDirectory = 0x0008, kSplitDrive = 0x0010, kSplitExists = 0x0020,
                        kSplitReadOnly = 0x0100, kSplitIsDirectory = 0x1000;
constexpr int kSplitBadDrive = -1, kSplitPathNotFound = -2, kSplitBadDots = -3,
              kSplitBadLetter = -4, kSplitDirTooLong = -5, kSplitCriticalError = -6,
              kNoCommandProcessor = -7;
// Mode bit 0: a name that turns out to be a directory stays a name.
constexpr std::uint8_t kSplitKeepName = 0x01;

constexpr std::size_t kMaxDirPart = 66;
constexpr std::size_t kMaxFullPath = 81;

struct SplitPath {
    ShortStr<2> Drive;
    ShortStr<67> Dir;
    ShortStr<8> Name;
    ShortStr<4> Ext;
    ShortStr<81> Full;
};

bool IsDelimiter(char c);

void FindShell();
int ResolveProgram(ShortStr<255>& Path);
int TryExtensions(ShortStr<255>& Path);
bool IsPlainFile(std::string_view Path);
int FileSplit(std::string_view Path, std::uint8_t Mode, ShortStr<2>& Drive, ShortStr<67>& Dir,
              ShortStr<8>& Name, ShortStr<4>& Ext, ShortStr<81>& Full);
int FileSplit(std::string_view Path, std::uint8_t Mode, SplitPath& Parts);
bool FindSwapDir(ShortStr<81>& Dir);

// Names go to the heap as zero-terminated strings; an appending one starts with ">".
// Start is the 1-based position of the first "<" or ">".
bool ParseRedirection(ShortStr<255>& CmdLine, std::size_t Start, char*& InName, char*& OutName,
                      char*& ErrName);
// Frees a name ParseRedirection stored and sets it to nil.
void FreeRedirectionName(char*& Name);

// Unit start-up: no command processor known yet.
void CommandLineReset();

}  // namespace shell
