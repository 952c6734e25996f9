// GoogleTest for the Windows 95 toolchain: its thread model has no
// std::mutex or std::condition_variable, which GoogleTest's Notification is
// made of. This Win32 event does the same job; the build includes this file
// first in every GoogleTest and test source of the win32 tree.
#ifndef MV_TESTS_WIN32_GTEST_NOTIFICATION_H
#define MV_TESTS_WIN32_GTEST_NOTIFICATION_H

#include <windows.h>

namespace testing {
namespace internal {

class Notification {
public:
    Notification() : event_(CreateEventA(NULL, TRUE, FALSE, NULL)) {}
    ~Notification() { CloseHandle(event_); }
    Notification(const Notification&) = delete;
    Notification& operator=(const Notification&) = delete;

    void Notify() { SetEvent(event_); }
    void WaitForNotification() { WaitForSingleObject(event_, INFINITE); }

private:
    HANDLE event_;
};

}  // namespace internal
}  // namespace testing

#define GTEST_HAS_NOTIFICATION_ 1

#endif
