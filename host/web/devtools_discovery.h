// Finding the browser's DevTools endpoint: the port it writes into
// "DevToolsActivePort" in its profile folder, and the WebSocket path of the
// first page in its target list ("/json/list").
#ifndef MV_HOST_WEB_DEVTOOLS_DISCOVERY_H
#define MV_HOST_WEB_DEVTOOLS_DISCOVERY_H

#include <cstdint>
#include <string>

namespace mv {

// The port on the file's first line; 0 unless that line is complete (ends
// with a line break: the browser may still be writing) and holds a decimal
// number from 1 to 65535 (surrounding blanks allowed).
int32_t parse_devtools_port(const std::string& content);
// Reads the file; 0 when it does not open or parse_devtools_port says 0.
int32_t read_devtools_port(const std::string& path);

// Everything after the first CR LF CR LF of an HTTP response; "" without one.
std::string http_body(const std::string& response);

// The webSocketDebuggerUrl of the first element whose "type" is "page" in a
// JSON target list; "" when there is none or it is not a string.
std::string first_page_ws_url(const std::string& body);

// The part of a WebSocket address from its first "/devtools/" on; "" without one.
std::string devtools_path(const std::string& ws_url);

// One "GET /json/list" to 127.0.0.1:port, read up to its Content-Length (or
// to the end of the connection without one); the whole response text.
std::string fetch_target_list(int32_t port);

}  // namespace mv

#endif
