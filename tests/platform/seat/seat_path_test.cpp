// Where a node's seat lies by default: a directory of the user's own in the runtime
// directory, refused when anybody else could reach into it.
#include "platform/seat/seat_path.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "tests/support/temp_dir.h"

namespace {

TEST(SeatPath, TheRuntimeDirectoryGetsAPrivateFolderForTheSeats) {
    testsupport::TempDir runtime;
    chmod(runtime.Path().c_str(), 0700);
    std::string error;
    EXPECT_EQ(platform::seat::SeatDirectory(runtime.Path().c_str(), error),
              runtime.Path() + "/gantry");
    struct stat st {};
    // lstat does not follow links, so a symbolic link here would report its own mode, 0777 on
    // Linux, and fail the check for 0700.
    ASSERT_EQ(lstat((runtime.Path() + "/gantry").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Made once, found again.
    EXPECT_EQ(platform::seat::SeatDirectory(runtime.Path().c_str(), error),
              runtime.Path() + "/gantry");
}

TEST(SeatPath, AFolderOthersCouldReachIsRefused) {
    struct Case {
        const char* name;
        void (*prepare)(const std::string& runtime);
        const char* error;  // the end of the message
    };
    const Case cases[] = {
        {"runtime directory open to others", [](const std::string& r) { chmod(r.c_str(), 0755); },
         "is open to other users (mode 755)"},
        {"seat folder open to others",
         [](const std::string& r) {
             // The umask trims the mode given to mkdir (0777 under 022 becomes 0755), so chmod
             // sets the exact 777 that the message must end with.
             mkdir((r + "/gantry").c_str(), 0777), chmod((r + "/gantry").c_str(), 0777);
         },
         "is open to other users (mode 777)"},
        {"seat folder is a link",
         [](const std::string& r) { symlink("/tmp", (r + "/gantry").c_str()); },
         "is not a directory"},
        {"seat folder is a file",
         [](const std::string& r) { close(creat((r + "/gantry").c_str(), 0600)); },
         "is not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testsupport::TempDir runtime;
        // This must come before prepare: the first case sets 0755 on this same directory, and the
        // others need it private so that only the folder is at fault.
        chmod(runtime.Path().c_str(), 0700);
        c.prepare(runtime.Path());
        std::string error;
        EXPECT_EQ(platform::seat::SeatDirectory(runtime.Path().c_str(), error), "");
        std::string want = c.error;
        // A message shorter than the ending would wrap the unsigned subtraction below, and substr
        // would throw.
        ASSERT_GE(error.size(), want.size()) << error;
        EXPECT_EQ(error.substr(error.size() - want.size()), want);
    }
}

TEST(SeatPath, WithoutARuntimeDirectoryTheSeatsHaveAPrivateFolderAllTheSame) {
    std::string error;
    std::string dir = platform::seat::SeatDirectory(nullptr, error);
    ASSERT_NE(dir, "") << error;
    std::string uid = std::to_string(geteuid());
    // Which of the two is used depends on the machine; for uid 1000 they are /run/user/1000/gantry
    // and /tmp/gantry-1000.
    EXPECT_TRUE(dir == "/run/user/" + uid + "/gantry" || dir == "/tmp/gantry-" + uid) << dir;
    struct stat st {};
    ASSERT_EQ(lstat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    // Mode 0700 alone does not show whose folder it is, and under /tmp any user can create one.
    EXPECT_EQ(st.st_uid, geteuid());
}

}  // namespace
