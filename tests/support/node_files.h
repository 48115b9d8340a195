// The node's board files as the board leaves them and the door hands them back: the drop
// file and the configuration written as their records, the drop file read back. Header-only,
// as the support library is built without the door.
#pragma once

#include <fstream>
#include <string>

#include "door/board_records.h"

namespace testsupport {

template <typename Record>
void WriteRecord(const std::string& path, const Record& record) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(&record), sizeof(record));
}

// PCEDOOR.DA0 and EXPRESS.CF0 of node 0 in Dir.
inline void WriteNodeFiles(const std::string& dir, const door::CallerInfoRec& caller,
                           const door::BoardConfigRec& board) {
    WriteRecord(dir + "/PCEDOOR.DA0", caller);
    WriteRecord(dir + "/EXPRESS.CF0", board);
}

// PCEDOOR.DA<Node> in Dir.
inline door::CallerInfoRec ReadCallerInfo(const std::string& dir, int node = 0) {
    door::CallerInfoRec c{};
    std::ifstream(dir + "/PCEDOOR.DA" + std::to_string(node), std::ios::binary)
        .read(reinterpret_cast<char*>(&c), sizeof(c));
    return c;
}

}  // namespace testsupport
