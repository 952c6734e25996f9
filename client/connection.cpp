// The portable half of the client's connection: message framing (send_msg),
// the hello record, the receive loop with its size limit and buffer growth,
// and the state changes and status texts of the connection cycle that
// net_thread (client/win/net.cpp) runs around the socket calls.
#include <stdlib.h>
#include <string.h>

#include "client/client.h"
#include "proto/protocol.h"

void put_u32le(uint8_t* dst, uint32_t value) {
    dst[0] = (uint8_t)value;
    dst[1] = (uint8_t)(value >> 8);
    dst[2] = (uint8_t)(value >> 16);
    dst[3] = (uint8_t)(value >> 24);
}

void send_msg(uint8_t type, const void* payload, int32_t length) {
    if (!atomic_get(&connected)) return;
    uint8_t header[proto::HEADER_SIZE];
    put_u32le(header, (uint32_t)length);
    header[4] = type;
    const uint8_t* p = (const uint8_t*)payload;
    send_lock_enter();
    if (net_send(header, proto::HEADER_SIZE) != proto::HEADER_SIZE) atomic_set(&connected, 0);
    int32_t sent = 0;
    while (atomic_get(&connected) && sent < length) {
        int32_t r = net_send(p + sent, length - sent);
        if (r <= 0) {
            atomic_set(&connected, 0);
            break;
        }
        sent += r;
    }
    send_lock_leave();
}

int32_t build_hello(const ClientSettings* s, uint8_t* out) {
    memset(out, 0, proto::HELLO_SIZE);
    memcpy(out + proto::HELLO_OFF_MAGIC, proto::HELLO_MAGIC, 4);
    out[proto::HELLO_OFF_VERSION] = 1;
    out[proto::HELLO_OFF_RESERVED] = 0;
    proto::put_u16(out + proto::HELLO_OFF_WIDTH, (uint16_t)s->width);
    proto::put_u16(out + proto::HELLO_OFF_HEIGHT, (uint16_t)s->height);
    out[proto::HELLO_OFF_FPS] = (uint8_t)s->fps;
    put_u32le(out + proto::HELLO_OFF_RATE, s->sound ? (uint32_t)s->sound_rate : 0u);
    out[proto::HELLO_OFF_CHANNELS] = (uint8_t)s->channels;
    // Capacity 32 leaves at least one zero byte at the end of each field.
    latin1_to_utf8(s->name, out + proto::HELLO_OFF_NAME, proto::TEXT_FIELD);
    latin1_to_utf8(s->key, out + proto::HELLO_OFF_KEY, proto::TEXT_FIELD);
    return proto::HELLO_SIZE;
}

void net_status_connecting(const ClientSettings* s) {
    // New settings end a held error: the user has done something about it.
    if (atomic_get(&reconnect_requested)) status_error_hold = 0;
    if (!status_error_hold)
        text_format(status_text, sizeof status_text, "Ansluter till %s:%d ...", s->host, s->port);
    post_app_message(WM_APP_STATE);
}

void net_status_connect_failed(const ClientSettings* s) {
    status_error_hold = 0;
    text_format(status_text, sizeof status_text,
             "Kunde inte ansluta till %s:%d. F\xF6rs\xF6ker igen ... (F10 = inst\xE4llningar)", s->host,
             s->port);
    post_app_message(WM_APP_STATE);
}

void net_connection_started(void) {
    atomic_set(&connected, 1);
    atomic_set(&reconnect_requested, 0);
    if (!status_error_hold) status_text[0] = 0;
    pin_text[0] = 0;
    atomic_set(&screen_mode, 0);
    last_msg_error = 0;
}

int net_receive_one(void) {
    uint8_t header[proto::HEADER_SIZE];
    if (!recv_all(header, proto::HEADER_SIZE)) return 0;
    uint32_t n = proto::get_u32(header);
    uint8_t type = header[4];
    if (n > proto::CLIENT_MAX_PAYLOAD) return 0;
    // The buffer only grows and always has room for the payload and one byte more.
    if ((int32_t)n + 1 > rx_capacity) {
        free(rx_buffer);
        rx_capacity = (int32_t)n + 65536;
        rx_buffer = (uint8_t*)malloc((size_t)rx_capacity);
        if (rx_buffer == 0) {
            rx_capacity = 0;
            return 0;
        }
    }
    if (n > 0 && !recv_all(rx_buffer, (int32_t)n)) return 0;
    atomic_add(&byte_count, n + proto::HEADER_SIZE);
    handle_server_msg(type, rx_buffer, (int32_t)n);
    return 1;
}

void net_receive_loop(void) {
    while (atomic_get(&connected) && !atomic_get(&quit_requested) && !atomic_get(&reconnect_requested)) {
        if (!net_receive_one()) break;
    }
}

void net_connection_ended(void) {
    atomic_set(&connected, 0);
    net_close_socket();
    atomic_set(&screen_mode, 0);
    frame_lock_enter();
    atomic_set(&app_count, 0);
    frame_lock_leave();
    // The host closed right after an error text (a wrong key): keep it on
    // the status line while reconnecting, unless the user asked for the
    // reconnect with new settings.
    if (last_msg_error && !atomic_get(&reconnect_requested)) status_error_hold = 1;
    last_msg_error = 0;
}

void net_status_dropped(void) {
    if (!status_error_hold) text_format(status_text, sizeof status_text, "Anslutningen br\xF6ts. Ansluter igen ...");
    post_app_message(WM_APP_STATE);
}
