// DevTools port file and target list.
#include "host/web/devtools_discovery.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "host/util.h"

namespace mv {

// Only the text before the first '\n' counts. Capping the line at five digits keeps strtol far
// from overflow. For example, "70000\n" passes the digit test but fails the range test and gives
// 0, and "0\n" gives 0 as well.
int32_t parse_devtools_port(const std::string& content) {
    const size_t eol = content.find('\n');
    if (eol == std::string::npos) return 0;
    const std::string line = trim(content.substr(0, eol));
    // trim also removes a '\r', so " 9222\r\n" becomes "9222" and gives 9222.
    if (line.empty() || line.size() > 5 || line.find_first_not_of("0123456789") != std::string::npos) return 0;
    const long port = std::strtol(line.c_str(), nullptr, 10);
    return (port >= 1 && port <= 65535) ? static_cast<int32_t>(port) : 0;
}

int32_t read_devtools_port(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return 0;
    std::string content;
    char buf[256];
    in.read(buf, sizeof buf);  // the port is on the first line; the rest does not matter
    // gcount is the number of bytes actually read, so a short file is taken whole. When the first
    // 256 bytes hold no '\n', the parse gives 0.
    content.assign(buf, static_cast<size_t>(in.gcount()));
    return parse_devtools_port(content);
}

std::string http_body(const std::string& response) {
    const size_t h = response.find("\r\n\r\n");
    // The +4 skips the blank line itself, so the body starts at its first byte.
    return h == std::string::npos ? std::string() : response.substr(h + 4);
}

std::string first_page_ws_url(const std::string& body) {
    // Parsing with exceptions turned off gives a discarded value for malformed JSON, and the array
    // test below turns that into "".
    const nlohmann::json list = nlohmann::json::parse(body, nullptr, false);
    if (!list.is_array()) return "";
    for (const auto& target : list) {
        if (!target.is_object()) continue;
        const auto type = target.find("type");
        if (type == target.end() || !type->is_string() || type->get_ref<const std::string&>() != "page") continue;
        const auto url = target.find("webSocketDebuggerUrl");
        // The first "page" element ends the search even when its address is missing or not a
        // string; later pages are never looked at.
        return (url != target.end() && url->is_string()) ? url->get<std::string>() : std::string();
    }
    return "";
}

std::string devtools_path(const std::string& ws_url) {
    const size_t at = ws_url.find("/devtools/");
    return at == std::string::npos ? std::string() : ws_url.substr(at);
}

std::string fetch_target_list(int32_t port) {
    const sock_t s = tcp_connect("127.0.0.1", port, 3000);
    if (s == INVALID_SOCK) return "";
    const std::string request = "GET /json/list HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    send_all(s, request.data(), request.size());
    std::string response;
    uint64_t expected = 0;
    bool known = false;
    char buf[4096];
    // The loop ends when the peer closes or a receive fails (n <= 0), or once the declared length
    // has arrived. "Connection: close" makes the end of the connection the end of a response that
    // has no length.
    for (;;) {
        const int32_t n = recv_some(s, buf, sizeof buf);
        if (n <= 0) break;
        response.append(buf, static_cast<size_t>(n));
        if (!known) {
            const size_t h = response.find("\r\n\r\n");
            if (h != std::string::npos) {
                // The head is lowercased so that any spelling of the header matches. The 15 skips
                // "content-length:", and strtoll skips the blanks after it.
                const std::string head = to_lower(response.substr(0, h));
                const size_t cl = head.find("content-length:");
                if (cl != std::string::npos) {
                    const long long len = std::strtoll(head.c_str() + cl + 15, nullptr, 10);
                    // For example, a head ending at h = 100 with length 50 gives expected = 154. A
                    // negative length counts as 0, so reading stops at the end of the head.
                    expected = h + 4 + static_cast<uint64_t>(len < 0 ? 0 : len);
                    known = true;
                }
            }
        }
        if (known && response.size() >= expected) break;
    }
    // The socket is closed on every path after a successful connect, and a partial response is
    // still returned.
    sock_close(s);
    return response;
}

}  // namespace mv
