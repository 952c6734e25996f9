// The per-address cap on connections still waiting for their hello.
#include "host/hello_limit.h"

namespace mv {

int32_t HelloLimit::cap_for(int32_t max_clients) {
    const int32_t quarter = max_clients / 4;
    return quarter < 2 ? 2 : quarter;
}

bool HelloLimit::enter(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = waiting_.find(address);
    const int32_t n = it == waiting_.end() ? 0 : it->second;
    if (n >= cap_) return false;
    waiting_[address] = n + 1;
    return true;
}

void HelloLimit::leave(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = waiting_.find(address);
    if (it == waiting_.end()) return;
    if (--it->second <= 0) waiting_.erase(it);
}

int32_t HelloLimit::waiting(const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = waiting_.find(address);
    return it == waiting_.end() ? 0 : it->second;
}

}  // namespace mv
