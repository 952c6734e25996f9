// Finding the DevTools endpoint: the port file, the target list, the path.
#include <gtest/gtest.h>

#include "host/web/devtools_discovery.h"

namespace {

// Read from the cases: the first line must end in a newline and hold only digits, with spaces
// around them allowed, giving a port from 1 to 65535. Anything else, an overflowing number
// included, gives 0.
TEST(DevtoolsDiscovery, PortFromACompleteFirstLine) {
    struct Case {
        const char* content;
        int port;
    } cases[] = {
        {"9222\n/devtools/browser/abc", 9222},
        {"41000\r\n", 41000},
        {" 123 \n", 123},
        {"9222", 0},  // still being written
        {"", 0},
        {"\n", 0},
        {"abc\n", 0},
        {"92a2\n", 0},
        {"0\n", 0},
        {"65536\n", 0},
        {"-5\n", 0},
        {"99999999999999999999\n", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(mv::parse_devtools_port(c.content), c.port) << c.content;
    EXPECT_EQ(mv::read_devtools_port("/nonexistent/DevToolsActivePort"), 0);
}

// The first entry of type "page" decides: without a string webSocketDebuggerUrl the result is
// empty, even when a later page has one. Non-objects and entries without a string type are passed
// over, and a non-array gives nothing.
TEST(DevtoolsDiscovery, FirstPageOfTheTargetList) {
    struct Case {
        const char* body;
        const char* url;
    } cases[] = {
        {R"([{"type":"service_worker","webSocketDebuggerUrl":"ws://a/devtools/w"},{"type":"page","webSocketDebuggerUrl":"ws://b/devtools/page/1"}])",
         "ws://b/devtools/page/1"},
        {R"([{"type":"page"},{"type":"page","webSocketDebuggerUrl":"ws://b/devtools/page/2"}])", ""},
        {R"([1,"x",null,{"type":5},{"type":"page","webSocketDebuggerUrl":"ws://c/devtools/page/3"}])",
         "ws://c/devtools/page/3"},
        {R"([{"type":"page","webSocketDebuggerUrl":7}])", ""},
        {R"({"type":"page","webSocketDebuggerUrl":"ws://d/devtools/page/4"})", ""},
        {"not json", ""},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mv::first_page_ws_url(c.body), c.url) << c.body;
}

TEST(DevtoolsDiscovery, BodyAndPath) {
    // The body is everything after the first empty line, with blank lines inside it kept.
    EXPECT_EQ(mv::http_body("HTTP/1.1 200 OK\r\nA: b\r\n\r\n[1]\r\n\r\nx"), "[1]\r\n\r\nx");
    EXPECT_EQ(mv::http_body("HTTP/1.1 200 OK\r\n"), "");
    // Only the path from /devtools/ on is kept; a URL without it gives an empty path.
    EXPECT_EQ(mv::devtools_path("ws://evil.example:1/devtools/page/AB"), "/devtools/page/AB");
    EXPECT_EQ(mv::devtools_path("ws://127.0.0.1:9222/page/AB"), "");
}

}  // namespace
