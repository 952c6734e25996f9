// A tiny HTTP server on 127.0.0.1 for the browser tests: serves fixed pages
// from a table (path without query -> body), answers every request with
// "Connection: close" (or drops it unanswered), and counts the requests per
// path. A page may be
// changed while the server runs.
#ifndef MV_TESTS_SUPPORT_PAGE_SERVER_H
#define MV_TESTS_SUPPORT_PAGE_SERVER_H

#include <atomic>
#include <map>
#include <mutex>
#include <string>
#include <set>
#include <thread>
#include <vector>

#include "host/util.h"

namespace mvtest {

class PageServer {
public:
    PageServer();
    ~PageServer();
    PageServer(const PageServer&) = delete;
    PageServer& operator=(const PageServer&) = delete;

    bool running() const { return port_ != 0; }
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" followed by path.
    std::string url(const std::string& path) const;

    // A cacheable page is served without "Cache-Control: no-store", so the
    // browser may keep it in its back-forward cache.
    void set_page(const std::string& path, const std::string& html, bool cacheable = false);
    // While dropped, a request for path is counted and its connection closed
    // without an answer (the browser shows an error page).
    void set_dropped(const std::string& path, bool dropped);
    int requests(const std::string& path) const;

private:
    void serve();
    void answer(mv::sock_t s);

    int port_ = 0;
    mv::sock_t listener_ = mv::INVALID_SOCK;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::map<std::string, std::string> pages_;
    std::map<std::string, int> requests_;
    std::set<std::string> cacheable_;
    std::set<std::string> dropped_;
    std::set<mv::sock_t> open_;        // connections being answered
    std::vector<std::thread> workers_; // one per connection (browsers preconnect idle sockets)
    std::thread thread_;
};

}  // namespace mvtest

#endif
