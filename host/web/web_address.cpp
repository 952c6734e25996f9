// Address-bar text to address, and which addresses a client may open.
#include "host/web/web_address.h"

#include <cstdio>

#include "host/util.h"

namespace mv {

const char* const search_host = "html.duckduckgo.com";
const char* const default_start_url = "https://duckduckgo.com/";

namespace {

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Each byte that is not an ASCII letter or digit becomes %XX in upper-case hex, so "a b" gives
// "?q=a%20b" and the two UTF-8 bytes of "é" give "%C3%A9".
std::string search_url(const std::string& words) {
    std::string out = std::string("https://") + search_host + "/html/?q=";
    for (unsigned char c : words) {
        if (is_alnum(c)) {
            out += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            out += hex;
        }
    }
    return out;
}

bool starts_with(const std::string& s, const char* prefix) {
    return s.compare(0, std::char_traits<char>::length(prefix), prefix) == 0;
}

}  // namespace

std::string normalize_url(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty()) return "about:blank";
    // Any scheme the text names is returned as typed; whether a client may open it is decided by
    // client_address_allowed.
    if (t.find("://") != std::string::npos) return t;
    if (starts_with(t, "about:")) return t;
    const bool has_space = t.find(' ') != std::string::npos;
    const bool has_dot = t.find('.') != std::string::npos;
    // "foo bar" and "foo" become searches, while "localhost:3000" and "example.com" go on to get a
    // scheme.
    if (has_space || (!has_dot && !starts_with(t, "localhost"))) return search_url(t);

    const std::string host = t.substr(0, t.find_first_of(":/"));
    const bool ipv4 = !host.empty() && host.find_first_not_of("0123456789.") == std::string::npos;
    const bool plain = ipv4 || host == "localhost" || t.find(':') != std::string::npos;
    return (plain ? "http://" : "https://") + t;
}

bool client_address_allowed(const std::string& url) {
    if (url == "about:blank") return true;
    const std::string lower = to_lower(url.substr(0, 8));
    return starts_with(lower, "http://") || starts_with(lower, "https://");
}

}  // namespace mv
