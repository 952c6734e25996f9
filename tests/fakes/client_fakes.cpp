// Fakes of the client's platform hooks (see client_fakes.h).
#include "tests/fakes/client_fakes.h"

#include <stdlib.h>
#include <string.h>

#include "proto/protocol.h"

FakeClient fake;

// A non-null handle for the fake bitmap.
static int fake_bitmap_object;

void fake_reset() {
    fake = FakeClient();
    net_socket = NET_NO_SOCKET;
    connected = quit_requested = reconnect_requested = 0;
    screen_mode = pointer_absolute = running_kind = 0;
    frame_width = 640;
    frame_height = 480;
    have_frame = 0;
    memset(app_list, 0, sizeof app_list);
    app_count = selected_app = 0;
    status_text[0] = web_address[0] = title_text[0] = pin_text[0] = caption_text[0] = 0;
    last_msg_error = status_error_hold = 0;
    free(rx_buffer);
    rx_buffer = nullptr;
    rx_capacity = 0;
    free(inflate_buffer);
    inflate_buffer = nullptr;
    inflate_capacity = 0;
    stats_visible = 0;
    stats_start = frame_count = byte_count = shown_fps = shown_kbps = ping_ms = 0;
    frame_bitmap = nullptr;
    frame_pixels = nullptr;
    display_mode_changed = 0;
    mouse_locked = 0;
    address_bar = nullptr;
    joystick_present = 0;
    audio_rate = audio_channels = 0;
    settings_defaults(&client_settings);
}

void fake_queue_msg(uint8_t type, const std::vector<uint8_t>& payload) {
    uint8_t header[5];
    proto::put_header(header, (uint32_t)payload.size(), type);
    fake.incoming.insert(fake.incoming.end(), header, header + 5);
    fake.incoming.insert(fake.incoming.end(), payload.begin(), payload.end());
}

std::vector<std::pair<uint8_t, std::vector<uint8_t>>> fake_sent_messages() {
    std::vector<std::pair<uint8_t, std::vector<uint8_t>>> out;
    size_t i = 0;
    while (fake.sent.size() - i >= 5) {
        uint32_t n = proto::get_u32(&fake.sent[i]);
        uint8_t type = fake.sent[i + 4];
        if (fake.sent.size() - i - 5 < n) break;
        out.emplace_back(type, std::vector<uint8_t>(fake.sent.begin() + i + 5, fake.sent.begin() + i + 5 + n));
        i += 5 + n;
    }
    return out;
}

int fake_posted(uint32_t msg) {
    int n = 0;
    for (uint32_t m : fake.posted) n += m == msg;
    return n;
}

void frame_lock_enter(void) { fake.frame_lock_depth++; fake.frame_lock_entries++; }
void frame_lock_leave(void) { fake.frame_lock_depth--; }
void send_lock_enter(void) { fake.send_lock_depth++; fake.send_lock_entries++; }
void send_lock_leave(void) { fake.send_lock_depth--; }
void settings_lock_enter(void) { fake.settings_lock_depth++; fake.settings_lock_entries++; }
void settings_lock_leave(void) { fake.settings_lock_depth--; }
void client_locks_init(void) {}

void post_app_message(uint32_t msg) { fake.posted.push_back(msg); }
uint32_t tick_count(void) { return fake.tick; }

int32_t net_send(const uint8_t* data, int32_t length) {
    fake.send_calls++;
    int32_t n = length;
    if (fake.send_max_chunk > 0 && n > fake.send_max_chunk) n = fake.send_max_chunk;
    if (fake.send_fail_after >= 0) {
        long room = fake.send_fail_after - (long)fake.sent.size();
        if (room <= 0) return -1;
        if (n > room) n = (int32_t)room;
    }
    fake.sent.insert(fake.sent.end(), data, data + n);
    return n;
}

int recv_all(uint8_t* buffer, int32_t n) {
    if (n < 0 || fake.incoming.size() - fake.incoming_pos < (size_t)n) {
        fake.incoming_pos = fake.incoming.size();
        return 0;
    }
    memcpy(buffer, fake.incoming.data() + fake.incoming_pos, (size_t)n);
    fake.incoming_pos += (size_t)n;
    return 1;
}

void net_close_socket(void) {
    net_handle s = atomic_swap(&net_socket, NET_NO_SOCKET);
    if (s != NET_NO_SOCKET) fake.socket_closes++;
}

void create_frame_dib(int32_t width, int32_t height) {
    frame_lock_enter();
    fake.dib_calls.emplace_back(width, height);
    frame_bitmap = &fake_bitmap_object;
    if (fake.fail_dib) {
        fake.pixels.clear();
        frame_pixels = nullptr;
    } else {
        fake.pixels.assign((size_t)width * (size_t)height, 0);
        frame_pixels = fake.pixels.data();
    }
    atomic_set(&frame_width, width);
    atomic_set(&frame_height, height);
    frame_lock_leave();
}

void apply_display_mode(void) { fake.display_mode_calls++; }

void audio_open(int32_t rate, int32_t channels) {
    audio_close();
    fake.audio_opens.emplace_back(rate, channels);
    if (!client_settings.sound || rate <= 0 || fake.fail_audio) return;
    fake.audio_device = true;
    audio_rate = rate;
    audio_channels = channels;
}

void audio_close(void) {
    if (!fake.audio_device) return;
    fake.audio_device = false;
    fake.audio_closes++;
}

void audio_play(const uint8_t* data, int32_t length) {
    fake.audio_packets.emplace_back(data, data + length);
}

int audio_is_open(void) { return fake.audio_device ? 1 : 0; }
