// Hostile browser messages against the web source's event handler: every
// input is one DevTools message as the event loop would hand it over. Byte 0
// picks the form: bit 0 clear, the rest is the message text itself; set, the
// rest becomes the Base64 data of a screencast frame, so the picture decoder
// sees arbitrary files. Commands go to no socket and texts to a session
// without a client, so the handler's every path runs without a peer.
#include <stdint.h>

#include <string>
#include <vector>

#include "host/session.h"
#include "host/web/web_source.h"

namespace {

std::string base64(const uint8_t* p, size_t n) {
    static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < n; i += 3) {
        uint32_t v = uint32_t(p[i]) << 16;
        if (i + 1 < n) v |= uint32_t(p[i + 1]) << 8;
        if (i + 2 < n) v |= p[i + 2];
        out += a[(v >> 18) & 63];
        out += a[(v >> 12) & 63];
        out += i + 1 < n ? a[(v >> 6) & 63] : '=';
        out += i + 2 < n ? a[v & 63] : '=';
    }
    return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static mv::Session session;
    static mv::WebSource* src = [] {
        auto* s = new mv::WebSource();
        s->session = &session;
        s->page_width = 1024;
        s->page_height = 768;
        return s;
    }();
    static std::vector<uint8_t> file, picture;
    if (size == 0) return 0;
    std::string text;
    if (data[0] & 1) {
        text = "{\"method\":\"Page.screencastFrame\",\"params\":{\"sessionId\":1,\"data\":\"" +
               base64(data + 1, size - 1) + "\"}}";
    } else {
        text.assign(reinterpret_cast<const char*>(data + 1), size - 1);
    }
    src->handle_message(text, file, picture);
    mv::CapturedFrame frame;
    src->get_frame(frame, 0);
    return 0;
}
