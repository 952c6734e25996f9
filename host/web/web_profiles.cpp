// The set of browser profile folders in use and the choice of a free one.
#include "host/web/web_profiles.h"

#include <mutex>
#include <set>

#include "host/util.h"

namespace mv {

namespace {

// Full folder paths currently claimed, read and changed only under web_profiles_mutex.
std::set<std::string> web_profiles;
std::mutex web_profiles_mutex;

bool is_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The caller holds web_profiles_mutex. With base and base-2 claimed the result is base-3, and once
// base-2 is released the next claim gets base-2 again.
std::string claim_locked(const std::string& base) {
    std::string candidate = base;
    for (int counter = 2; web_profiles.count(candidate) != 0; ++counter)
        candidate = base + "-" + std::to_string(counter);
    web_profiles.insert(candidate);
    return candidate;
}

}  // namespace

std::string profile_folder_name(const std::string& client_name) {
    std::string out = client_name;
    // Each byte is replaced on its own, so a two-byte UTF-8 letter gives "__", and "a b" and "a.b"
    // both give "a_b", which the counter in claim_locked keeps apart.
    for (char& c : out)
        if (!is_alnum(static_cast<unsigned char>(c))) c = '_';
    return out;
}

std::string claim_profile(const std::string& client_name) {
    std::lock_guard<std::mutex> lock(web_profiles_mutex);
    // data_dir() runs under the lock too, so the path is built and claimed in one step.
    return claim_locked(data_dir() + "/webb/" + profile_folder_name(client_name));
}

std::string claim_profile_in(const std::string& parent, const std::string& client_name) {
    std::lock_guard<std::mutex> lock(web_profiles_mutex);
    return claim_locked(parent + "/" + profile_folder_name(client_name));
}

void release_profile(const std::string& dir) {
    std::lock_guard<std::mutex> lock(web_profiles_mutex);
    web_profiles.erase(dir);
}

bool profile_claimed(const std::string& dir) {
    std::lock_guard<std::mutex> lock(web_profiles_mutex);
    return web_profiles.count(dir) != 0;
}

}  // namespace mv
