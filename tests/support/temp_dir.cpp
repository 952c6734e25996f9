// Temporary folders of the tests.
#include "support/temp_dir.h"

#include <filesystem>
#include <random>
#include <system_error>

namespace fs = std::filesystem;

namespace mvtest {

// Falls back to /tmp on error; trailing slashes or backslashes are stripped, but a lone "/" stays,
// so "/tmp/" becomes "/tmp".
std::string temp_root() {
    std::error_code ec;
    const fs::path root = fs::temp_directory_path(ec);
    if (ec) return "/tmp";
    std::string s = root.string();
    while (s.size() > 1 && (s.back() == '/' || s.back() == '\\')) s.pop_back();
    return s;
}

TempDir::TempDir(const std::string& prefix) {
    std::random_device rd;
    const std::string root = temp_root();
    // create_directory gives false for a name that already exists, so a clash tries another random
    // name; after 100 misses path_ stays empty.
    for (int attempt = 0; attempt < 100 && path_.empty(); attempt++) {
        const std::string p = root + "/" + prefix + std::to_string(rd());
        std::error_code ec;
        if (fs::create_directory(p, ec) && !ec) path_ = p;
    }
}

TempDir::~TempDir() {
    if (path_.empty()) return;
    std::error_code ec;
    fs::remove_all(path_, ec);
}

}  // namespace mvtest
