// The browser tests' page server (see page_server.h).
#include "page_server.h"
#include "proto_client.h"

#include <cstring>

namespace mvtest {

// On failure port_ stays 0, so running() is false and no serve thread starts; the destructor then
// returns at once because thread_ is not joinable.
PageServer::PageServer() {
    int port = 0;
    listener_ = listen_loopback(port, 16);
    if (listener_ == mv::INVALID_SOCK) return;
    port_ = port;
    thread_ = std::thread([this] { serve(); });
}

PageServer::~PageServer() {
    if (!thread_.joinable()) return;
    // The order matters: the flag and the wake connection end the accept loop, the join guarantees
    // no new workers are added, and only then can open_ and workers_ be walked without racing
    // serve().
    stopping_ = true;
    // A connection of our own wakes the accept.
    mv::sock_t wake = mv::tcp_connect("127.0.0.1", port_, 0);
    thread_.join();
    if (wake != mv::INVALID_SOCK) mv::sock_close(wake);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutdown rather than close: it unblocks a worker stuck in recv_some, and the worker
        // still closes its own socket after erasing it from open_.
        for (mv::sock_t s : open_) mv::sock_shutdown(s);
    }
    for (std::thread& t : workers_) t.join();
    mv::sock_close(listener_);
}

std::string PageServer::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

void PageServer::set_page(const std::string& path, const std::string& html, bool cacheable) {
    std::lock_guard<std::mutex> lock(mutex_);
    pages_[path] = html;
    if (cacheable) cacheable_.insert(path);
    else cacheable_.erase(path);
}

void PageServer::set_dropped(const std::string& path, bool dropped) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (dropped) dropped_.insert(path);
    else dropped_.erase(path);
}

int PageServer::requests(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = requests_.find(path);
    return it == requests_.end() ? 0 : it->second;
}

void PageServer::serve() {
    while (!stopping_) {
        char peer[64];
        mv::sock_t s = mv::tcp_accept(listener_, peer);
        if (s == mv::INVALID_SOCK) continue;
        if (stopping_) {
            mv::sock_close(s);
            continue;
        }
        // The lock is held while the worker is created, so the worker's erase of s cannot run
        // before the insert is done.
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(s);
        workers_.emplace_back([this, s] {
            answer(s);
            std::lock_guard<std::mutex> lock(mutex_);
            open_.erase(s);
            mv::sock_close(s);
        });
    }
}

void PageServer::answer(mv::sock_t s) {
    std::string request;
    char buf[2048];
    // Only the request head is read, up to the blank line or about 64 KiB; a body is never read,
    // and a peer that closes first gets no answer.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        const int32_t n = mv::recv_some(s, buf, sizeof buf);
        if (n <= 0) return;
        request.append(buf, static_cast<size_t>(n));
    }
    std::string path;
    // The path is the text between the first two spaces, e.g. "GET /a?x=1 HTTP/1.1" gives
    // "/a?x=1", cut to "/a" below; without two spaces it stays empty.
    const size_t sp1 = request.find(' ');
    const size_t sp2 = sp1 == std::string::npos ? sp1 : request.find(' ', sp1 + 1);
    if (sp2 != std::string::npos) path = request.substr(sp1 + 1, sp2 - sp1 - 1);
    path = path.substr(0, path.find('?'));
    std::string body, status = "200 OK";
    bool cacheable = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // The count comes before the drop check, so dropped requests are counted too.
        requests_[path]++;
        if (dropped_.count(path)) return;
        cacheable = cacheable_.count(path) != 0;
        auto it = pages_.find(path);
        if (it == pages_.end()) {
            status = "404 Not Found";
            body = "<html><body>saknas</body></html>";
        } else {
            body = it->second;
        }
    }
    const std::string head = "HTTP/1.1 " + status +
                             "\r\nContent-Type: text/html; charset=utf-8\r\n" +
                             (cacheable ? "" : "Cache-Control: no-store\r\n") + "Content-Length: " +
                             std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    mv::send_all(s, head.data(), head.size());
    mv::send_all(s, body.data(), body.size());
    // Lets the browser read everything before the close.
    mv::sock_shutdown(s);
    // Ends when the browser closes its side or recv fails; only then does the worker close the
    // socket.
    while (mv::recv_some(s, buf, sizeof buf) > 0) {
    }
}

}  // namespace mvtest
