// Caps the connections from one address that have not finished their hello,
// so that one neighbour that opens connection after connection and never
// speaks cannot take every client slot: the others can still get in.
// Sessions past their hello are not counted here; only the client limit
// bounds them.
//
// Thread-safe: the accept loop enters, each client thread leaves once its
// hello has been read, failed or timed out.
#ifndef MV_HOST_HELLO_LIMIT_H
#define MV_HOST_HELLO_LIMIT_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace mv {

class HelloLimit {
public:
    // The cap for a server of max_clients client slots: a quarter of them,
    // at least 2.
    static int32_t cap_for(int32_t max_clients);

    explicit HelloLimit(int32_t cap) : cap_(cap) {}

    // Counts a new connection from address; false, counting nothing, when
    // the address has cap connections waiting for their hello already.
    bool enter(const std::string& address);
    // One connection from address is done with its hello.
    void leave(const std::string& address);
    int32_t waiting(const std::string& address);

private:
    const int32_t cap_;
    std::mutex mutex_;
    std::map<std::string, int32_t> waiting_;  // addresses with none are removed
};

}  // namespace mv

#endif
