// The one source class behind "skarm" (a monitor), "fonster" (an existing
// window) and "program" (a program the host starts, streamed as a monitor or
// as its window). open reads the app keys, starts the program, attaches a
// picture producer (a shared ScreenGrabber or the source's own
// WindowCapture), brings the window to the front and starts sound capture;
// the input operations inject the client's keys, mouse and joystick as
// system input; close lets everything go and can end the started program.
//
// Windows only (win/desktop_source.cpp, win/input_inject.cpp); the header
// holds no platform types: window and process handles are kept as void*.
// Threads: open, absolute_pointer and close on the client thread without the
// source lock; get_frame, is_alive and the input operations under it.
#ifndef MV_HOST_DESKTOP_DESKTOP_SOURCE_H
#define MV_HOST_DESKTOP_DESKTOP_SOURCE_H

#include <cstdint>
#include <set>
#include <string>

#include "host/desktop/audio_cap.h"
#include "host/desktop/input_rules.h"
#include "host/desktop/screen_grabber.h"
#include "host/desktop/window_capture.h"
#include "host/source.h"

namespace mv {

class DesktopSource : public Source {
public:
    explicit DesktopSource(std::string kind_word) : kind(std::move(kind_word)) {}
    ~DesktopSource() override = default;

    bool open(Session& s, const AppCfg& app, std::string& error) override;
    void close() override;
    bool get_frame(CapturedFrame& frame, uint64_t last_seq) override;
    bool absolute_pointer() const override { return absolute_mouse; }
    bool is_alive() override;
    void on_key(uint8_t vk, uint16_t scan, bool down) override;
    void on_mouse_rel(int dx, int dy) override;
    void on_mouse_abs(int x, int y) override;
    void on_button(uint8_t button, bool down) override;
    void on_wheel(int delta) override;
    void on_joystick(const int16_t axes[6], uint32_t buttons, int hat) override;

    Session* session = nullptr;
    std::string kind;
    ScreenGrabber* grabber = nullptr;  // shared, not owned
    WindowCapture capture;
    HeldInput held;
    bool scan_only = false;
    ScreenRect input_area;
    uint32_t joystick_state = 0;
    AudioCap* audio_cap = nullptr;
    void* process = nullptr;           // HANDLE of the started program, owned
    uint32_t pid = 0;
    uint64_t process_created = 0;      // its creation time, for ending its tree safely
    bool kill_on_close = false;
    bool window_mode = false;
    bool absolute_mouse = true;
    bool joystick_keys = false;
    std::string title_filter;

private:
    void refresh_input_area();
    void inject(const InputEvent& e);
    bool start_program(const std::string& exe, const std::string& args, const std::string& dir, std::string& error);
    void* find_window();
    void end_program_tree();
};

// Brings a window (HWND) to the foreground, restoring it when minimised,
// without leaving it or any other window in menu mode. While the window is
// disabled under a modal dialog it owns, the dialog comes to the foreground
// instead; a foreground window that it owns is left there.
void focus_window(void* window);
// The process and its descendants from one process snapshot.
std::set<uint32_t> process_tree(uint32_t pid);

}  // namespace mv

#endif
