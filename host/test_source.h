// The built-in source of the type word "test": an animated picture drawn in
// memory (three bands, a square that turns yellow while a mouse button is
// held, a cursor disc that follows the pointer) and a test tone whose pitch
// rises while a key is held. Needs nothing outside the host.
//
// Threads: open and close run on the client thread while the source is not
// installed; get_frame (stream thread) and the input operations (client
// thread) run under the session's source lock, so the picture, cursor and
// button fields need no lock of their own. The tone thread reads held_key
// (atomic) and session, and owns tone_pos; close joins it.
#ifndef MV_HOST_TEST_SOURCE_H
#define MV_HOST_TEST_SOURCE_H

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host/source.h"

namespace mv {

class TestSource : public Source {
public:
    Session* session = nullptr;  // not owned; outlives the source
    int32_t pic_width = 1024;
    int32_t pic_height = 768;
    int32_t cursor_x = 512;
    int32_t cursor_y = 384;
    std::atomic<int32_t> held_key{0};
    int32_t button_down = 0;
    uint64_t start_ms = 0;
    uint64_t seq = 0;
    uint64_t last_ms = 0;        // time of the newest picture since start_ms
    std::vector<uint8_t> pixels; // B, G, R, 255 per pixel, rows top to bottom
    std::thread tone_thread;
    std::atomic<bool> running{false};
    double tone_pos = 0.0;       // sound frames produced so far; tone thread only

    // Joins the tone thread if close was not called, so destruction is never fatal.
    ~TestSource() override;

    // Fails with an error text for a size outside 1 to 8192 in either direction.
    bool open(Session& session, const AppCfg& app, std::string& error) override;
    void close() override;
    bool get_frame(CapturedFrame& frame, uint64_t last_seq) override;
    bool absolute_pointer() const override { return true; }
    void on_key(uint8_t vk, uint16_t scan, bool down) override;
    void on_mouse_rel(int dx, int dy) override;
    void on_mouse_abs(int x, int y) override;
    void on_button(uint8_t button, bool down) override;
};

// The factory of "test": a new TestSource with its creation values.
Source* make_test_source(const AppCfg& app);

// Body of the tone thread: a 960-frame stereo block at 48000 Hz every 20 ms
// into the session's audio buffer while src.running is set.
void tone_loop(TestSource& src);

// Largest picture side the test source accepts.
constexpr int32_t TEST_SOURCE_MAX_SIDE = 8192;

}  // namespace mv

#endif
