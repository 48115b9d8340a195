// The door server's listeners as the command line gives them: where each listens, and the
// wire its callers get, with the listener's own options or the server's --utf8.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/common/door_server.h"

namespace {

TEST(ServeEndpoint, EachListenerTakesItsOwnWireOptions) {
    struct Case {
        const char* text;
        bool telnet;
        const char* host;
        int port;
        const char* wire;          // what its callers' wire gets, the server without --utf8
        const char* wireWithUtf8;  // and with it
    } cases[] = {
        {"rlogin:5513", false, "127.0.0.1", 5513, ",lfenter", ",lfenter,utf8"},
        {"telnet:0.0.0.0:2323", true, "0.0.0.0", 2323, ",telnet", ",telnet,utf8"},
        {"telnet:127.0.0.1:2324,utf8", true, "127.0.0.1", 2324, ",telnet,utf8", ",telnet,utf8"},
        // A listener's own options stand for it: the server's --utf8 is for the others.
        {"telnet:2325,rawdel", true, "127.0.0.1", 2325, ",telnet,rawdel", ",telnet,rawdel"},
        {"rlogin:[::1]:5514,UTF8,rawkeys,utf8", false, "::1", 5514, ",lfenter,utf8,rawkeys",
         ",lfenter,utf8,rawkeys"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tools::ServeEndpoint e;
        std::string error;
        ASSERT_TRUE(tools::ParseServeEndpoint(c.text, e, error)) << error;
        EXPECT_EQ(e.Telnet, c.telnet);
        EXPECT_EQ(e.Host, c.host);
        EXPECT_EQ(e.Port, c.port);
        EXPECT_EQ(tools::ListenerWireOptions(e, false), c.wire);
        EXPECT_EQ(tools::ListenerWireOptions(e, true), c.wireWithUtf8);
    }
}

TEST(ServeEndpoint, ABadListenerSaysWhatIsWrong) {
    struct Case {
        const char* text;
        const char* said;
    } cases[] = {
        {"telnet:2323,telnet",
         "unknown option \"telnet\" in \"telnet:2323,telnet\"; a "
         "listener's options are utf8, rawdel, rawkeys"},
        {"rlogin:5513,uart=16550", "unknown option \"uart=16550\""},
        {"telnet:2323,", "unknown option \"\""},
        {"ssh:22,utf8", "--serve wants rlogin:[HOST:]PORT or telnet:[HOST:]PORT, not \"ssh:22\""},
        {"telnet:host:99999,utf8", "bad host or port in \"telnet:host:99999\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        tools::ServeEndpoint e;
        std::string error;
        EXPECT_FALSE(tools::ParseServeEndpoint(c.text, e, error));
        EXPECT_NE(error.find(c.said), std::string::npos) << error;
    }
}

}  // namespace
