/*
 * Keeps the environment as a heap array of separately allocated NAME=value strings; the array and
 * its count are the shared state. While the array is nil, reads scan the DOS environment directly.
 * The first SetEnvVar copies that environment into the array, and from then on reads and changes
 * use the array alone. Slots can be nil, after a removal or a failed copy, so code that walks the
 * array must skip them.
 */
#include "shell/env_table.h"

#include <cstring>
#include <string>
#include <vector>

#include "comm/comm_util.h"
#include "platform/core/memory.h"
#include "platform/dos/dos.h"

namespace shell {

EnvString** EnvTable = nullptr;
std::uint16_t EnvCount = 0;

namespace {

// The entry's text starts with Name (compared upper-cased) and has "=" right after it.
bool NameMatches(std::string_view entry, std::string_view name) {
    // The size test comes first so that the index is valid; the "=" test keeps PATH from matching
    // an entry such as PATHEXT=.
    if (entry.size() <= name.size() || entry[name.size()] != '=') return false;
    for (std::size_t i = 0; i < name.size(); ++i) {
        if (platform::UpCase(entry[i]) != platform::UpCase(name[i])) return false;
    }
    return true;
}

// A heap string of exactly Text's length (length byte plus the characters).
EnvString* CopyString(std::string_view text) {
    if (text.size() > 255) text = text.substr(0, 255);
    void* p = nullptr;
    if (!comm::AllocChecked(p, std::uint16_t(text.size() + 1))) return nullptr;
    auto* s = static_cast<EnvString*>(p);
    s->Length = std::uint8_t(text.size());
    std::memcpy(s->Chars, text.data(), text.size());
    return s;
}

void FreeString(EnvString*& s) {
    if (s == nullptr) return;
    void* p = s;
    // The size is worked out again from the length byte, so a string must not change its length in
    // place.
    comm::FreeAndNil(p, std::uint16_t(s->Length + 1));
    s = nullptr;
}

std::vector<std::string> DosEnvironmentStrings() {
    std::vector<std::string> strings;
    std::uint16_t segment = platform::dos::EnvironmentSegment();
    std::uint16_t off = 0;
    // An empty string ends the list: in A=1, zero, B=2, zero, zero the scan stops at offset 8.
    while (off < 0x8000 && platform::memory::ReadByte(segment, off) != 0) {
        std::string entry;
        char c;
        while ((c = char(platform::memory::ReadByte(segment, off))) != '\0' && off < 0x8000) {
            entry += c;
            ++off;
        }
        ++off;
        strings.push_back(entry);
    }
    return strings;
}

bool LoadTable() {
    std::vector<std::string> strings = DosEnvironmentStrings();
    void* p = nullptr;
    // One slot even for an empty environment; SetEnvVar frees the array by the same rule.
    std::size_t bytes = std::max<std::size_t>(strings.size(), 1) * sizeof(EnvString*);
    if (!comm::AllocChecked(p, std::uint16_t(bytes))) return false;
    EnvTable = static_cast<EnvString**>(p);
    EnvCount = std::uint16_t(strings.size());
    for (std::size_t i = 0; i < strings.size(); ++i) EnvTable[i] = CopyString(strings[i]);
    return true;
}

int FindEntry(std::string_view name) {
    for (std::uint16_t i = 0; i < EnvCount; ++i) {
        if (EnvTable[i] != nullptr && NameMatches(EnvTable[i]->View(), name)) return i;
    }
    return -1;
}

}  // namespace

ShortStr<255> GetEnvVar(std::string_view name) {
    if (EnvTable == nullptr) {
        for (const std::string& entry : DosEnvironmentStrings()) {
            if (NameMatches(entry, name)) return ShortStr<255>(entry.substr(name.size() + 1));
        }
        return {};
    }
    int i = FindEntry(name);
    if (i < 0) return {};
    std::string_view text = EnvTable[i]->View();
    return ShortStr<255>(text.substr(text.find('=') + 1));
}

void SetEnvVar(std::string_view assignment) {
    if (EnvTable == nullptr && !LoadTable()) return;
    std::size_t eq = assignment.find('=');
    if (eq == std::string_view::npos) return;
    std::string text(assignment.substr(0, 255));
    for (std::size_t i = 0; i <= eq && i < text.size(); ++i) text[i] = platform::UpCase(text[i]);
    std::string_view name = std::string_view(text).substr(0, eq);
    // With "path=" the "=" is at 4 and the length is 5, so nothing follows it and the entry goes.
    bool removing = eq + 1 == text.size();
    int found = FindEntry(name);
    if (found >= 0) {
        FreeString(EnvTable[found]);
        if (!removing) EnvTable[found] = CopyString(text);
        return;
    }
    if (removing) return;
    // The larger array is obtained before the old one is freed, so a failed allocation leaves the
    // table as it was.
    void* p = nullptr;
    if (!comm::AllocChecked(p, std::uint16_t((EnvCount + 1) * sizeof(EnvString*)))) return;
    auto** grown = static_cast<EnvString**>(p);
    std::memcpy(grown, EnvTable, EnvCount * sizeof(EnvString*));
    void* old = EnvTable;
    comm::FreeAndNil(old, std::uint16_t(std::max<std::uint16_t>(EnvCount, 1) * sizeof(EnvString*)));
    EnvTable = grown;
    EnvTable[EnvCount] = CopyString(text);
    ++EnvCount;
}

void EnvTableReset() {
    EnvTable = nullptr;
    EnvCount = 0;
}

}  // namespace shell
