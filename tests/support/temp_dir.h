// A fresh folder for a test under the system's temporary folder (TMPDIR,
// which the test command points at a folder of its own run), removed with
// everything in it when the object goes, also when the test has failed.
#ifndef MV_TESTS_SUPPORT_TEMP_DIR_H
#define MV_TESTS_SUPPORT_TEMP_DIR_H

#include <string>

namespace mvtest {

class TempDir {
public:
    // The folder is named prefix followed by a random part; path() is empty
    // when it could not be made.
    explicit TempDir(const std::string& prefix);
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return path_; }

private:
    std::string path_;
};

// The system's temporary folder, without a trailing separator.
std::string temp_root();

}  // namespace mvtest

#endif
