// The node a DORINFOn.DEF names: the number in its name, and 1 where the name has none.
#include "tools/common/board_drop_files.h"

#include <gtest/gtest.h>

namespace {

TEST(DorInfoNodeFromName, TheNumberInTheName) {
    const struct {
        const char* Path;
        int Node;
    } cases[] = {
        {"DORINFO1.DEF", 1},
        {"/srv/bbs/node7/dorinfo7.def", 7},
        {"DORINFO12.DEF", 12},
        {"DORINFO.DEF", 1},
        {"DORINFOX.DEF", 1},
        {"DORINFO300.DEF", 1},
        {"drop.txt", 1},
        {"/srv/DORINFO5.DEF/DORINFO2.DEF", 2},
        // Once read as node -22 by the fuzzer.
        {"DORINFO-22.DEF", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        EXPECT_EQ(tools::DorInfoNodeFromName(c.Path), c.Node);
    }
}

}  // namespace
