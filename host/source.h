// The interface of every picture and input source, the picture record a
// source fills, and the registry of source types.
//
// Threads: get_frame, is_alive, frame_size and the input operations are called
// with the session's source lock held; open, absolute_pointer and close run on
// the client thread while the source is not installed. close must be harmless
// when called again or after a failed or partial open.
#ifndef MV_HOST_SOURCE_H
#define MV_HOST_SOURCE_H

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/config.h"

namespace mv {

struct Session;

enum PixelFormat : int32_t {
    PIXEL_BGRX = 0,
    PIXEL_RGBX = 1,
    PIXEL_RGB = 2,
    PIXEL_BGR = 3,
};

struct CapturedFrame {
    std::vector<uint8_t> pixels;  // row 0 at the top, rows stride bytes apart
    int32_t width = 0;
    int32_t height = 0;
    int32_t stride = 0;
    int32_t format = PIXEL_BGRX;
    uint64_t seq = 0;             // the producer's sequence number
    // A producer that many readers share hands out its picture by reference
    // here instead of copying it into pixels; when set it is the picture.
    // The stream thread clears it before each get_frame, so a source that
    // fills pixels never shows a stale shared picture.
    std::shared_ptr<const std::vector<uint8_t>> shared_pixels;

    const std::vector<uint8_t>& bytes() const { return shared_pixels ? *shared_pixels : pixels; }
};

class Source {
public:
    int32_t width = 0;   // size of the source's own picture
    int32_t height = 0;

    virtual ~Source() = default;
    virtual bool open(Session& session, const AppCfg& app, std::string& error) = 0;
    virtual void close() {}
    // Writes a picture whose sequence number differs from last_seq; false when none.
    virtual bool get_frame(CapturedFrame& frame, uint64_t last_seq) = 0;
    virtual bool absolute_pointer() const { return true; }
    virtual void frame_size(int32_t& w, int32_t& h) { w = width; h = height; }
    virtual bool is_alive() { return true; }
    virtual void on_key(uint8_t vk, uint16_t scan, bool down) { (void)vk; (void)scan; (void)down; }
    virtual void on_char(uint16_t code_point) { (void)code_point; }
    virtual void on_mouse_rel(int dx, int dy) { (void)dx; (void)dy; }
    virtual void on_mouse_abs(int x, int y) { (void)x; (void)y; }
    virtual void on_button(uint8_t button, bool down) { (void)button; (void)down; }
    virtual void on_wheel(int delta) { (void)delta; }
    virtual void on_joystick(const int16_t axes[6], uint32_t buttons, int hat) { (void)axes; (void)buttons; (void)hat; }
    virtual void on_command(uint8_t command, const std::string& text) { (void)command; (void)text; }
    virtual void on_text(const std::string& text) { (void)text; }
};

// Makes a new source from an app; the caller owns the result. Null on failure.
using SourceFactory = std::function<Source*(const AppCfg&)>;

// The process-wide map from lower-case type word to factory. Filled on the
// main thread before the accept loop starts, only read afterwards.
std::map<std::string, SourceFactory>& source_registry();
void register_source(const std::string& type, SourceFactory factory);

// App kind code of the wire protocol for an app's type word.
int app_kind(const AppCfg& app);

// A copy of the configured apps, taken under ServerConfig::apps_mutex.
std::vector<AppCfg> list_apps(ServerConfig& config);

}  // namespace mv

#endif
