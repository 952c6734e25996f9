// Address-bar text to address, and which addresses a client may open.
#include <gtest/gtest.h>

#include "host/web/web_address.h"

namespace {

TEST(NormalizeUrl, Rules) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"", "about:blank"},
        {"  \t ", "about:blank"},
        {"https://example.org/a b", "https://example.org/a b"},
        {" ftp://x ", "ftp://x"},
        {"about:blank", "about:blank"},
        {"about:version", "about:version"},
        {"example.org", "https://example.org"},
        {"192.168.1.1", "http://192.168.1.1"},
        {"10.0.0.1/admin", "http://10.0.0.1/admin"},
        {"localhost", "http://localhost"},
        {"localhost:8080", "http://localhost:8080"},
        {"localhost/x", "http://localhost/x"},
        {"example.org:8443", "http://example.org:8443"},
        {"example.org/a?t=1:2", "http://example.org/a?t=1:2"},
        {"LOCALHOST", "https://html.duckduckgo.com/html/?q=LOCALHOST"},
        {"morvalix", "https://html.duckduckgo.com/html/?q=morvalix"},
        {"example.org is down", "https://html.duckduckgo.com/html/?q=example%2Eorg%20is%20down"},
        {"caf\xC3\xA9", "https://html.duckduckgo.com/html/?q=caf%C3%A9"},
        {"a+b", "https://html.duckduckgo.com/html/?q=a%2Bb"},
        {"about", "https://html.duckduckgo.com/html/?q=about"},
    };
    for (const Case& c : cases) EXPECT_EQ(mv::normalize_url(c.in), c.out) << "[" << c.in << "]";
}

TEST(NormalizeUrl, ClientAddressCheck) {
    struct Case {
        const char* url;
        bool allowed;
    } cases[] = {
        {"http://127.0.0.1/", true},
        {"https://example.org", true},
        {"HTTPS://EXAMPLE.ORG", true},
        {"about:blank", true},
        {"about:blank#x", false},
        {"about:settings", false},
        {"file:///etc/passwd", false},
        {"chrome://settings", false},
        {"devtools://devtools/", false},
        {"view-source:https://example.org", false},
        {"javascript:alert(1)", false},
        {"data:text/html,x", false},
        {"http:/x", false},
        {"", false},
    };
    for (const Case& c : cases) EXPECT_EQ(mv::client_address_allowed(c.url), c.allowed) << c.url;
}

}  // namespace
