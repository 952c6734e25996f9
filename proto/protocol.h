// The wire protocol shared by MVHOST and MORVALIX: framing, message types,
// record layouts, app/text kinds, tile kinds and little-endian helpers.
// Kept free of the C++ standard library so the Windows 95 client can use it.
#ifndef MV_PROTO_PROTOCOL_H
#define MV_PROTO_PROTOCOL_H

#include <stdint.h>
#include <string.h>

namespace proto {

// Every message: uint32 payload length, uint8 type, then the payload.
constexpr int HEADER_SIZE = 5;

// Client to host (the ASCII codes '@' to 'M').
constexpr uint8_t CL_HELLO = 0x40;
constexpr uint8_t CL_KEY = 0x41;
constexpr uint8_t CL_CHAR = 0x42;
constexpr uint8_t CL_MOUSE_REL = 0x43;
constexpr uint8_t CL_MOUSE_ABS = 0x44;
constexpr uint8_t CL_BUTTON = 0x45;
constexpr uint8_t CL_WHEEL = 0x46;
constexpr uint8_t CL_JOYSTICK = 0x47;
constexpr uint8_t CL_LAUNCH = 0x48;
constexpr uint8_t CL_ADDRESS = 0x49;
constexpr uint8_t CL_MENU = 0x4A;
constexpr uint8_t CL_PING = 0x4B;
constexpr uint8_t CL_FRAME_ACK = 0x4C;
constexpr uint8_t CL_TEXT = 0x4D;

// Host to client.
constexpr uint8_t SRV_CONFIG = 1;
constexpr uint8_t SRV_APPLIST = 2;
constexpr uint8_t SRV_FRAME = 3;
constexpr uint8_t SRV_AUDIO = 4;
constexpr uint8_t SRV_STATE = 5;
constexpr uint8_t SRV_TEXT = 6;
constexpr uint8_t SRV_PONG = 7;

// Smallest payload each input message needs before the host acts on it.
constexpr int CL_KEY_SIZE = 4;
constexpr int CL_CHAR_SIZE = 2;
constexpr int CL_MOUSE_REL_SIZE = 4;
constexpr int CL_MOUSE_ABS_SIZE = 4;
constexpr int CL_BUTTON_SIZE = 2;
constexpr int CL_WHEEL_SIZE = 2;
constexpr int CL_JOYSTICK_SIZE = 18;
constexpr int CL_LAUNCH_SIZE = 2;
constexpr int CL_ADDRESS_SIZE = 1;
constexpr int CL_PING_SIZE = 4;
constexpr int CL_FRAME_ACK_SIZE = 4;

// CL_HELLO record.
constexpr int HELLO_SIZE = 80;        // what MORVALIX sends
constexpr int HELLO_MIN = 48;         // smallest hello the host accepts (no key field)
constexpr int HELLO_MAX = 4096;
constexpr char HELLO_MAGIC[4] = {'U', 'B', '1', '5'};
constexpr int HELLO_OFF_MAGIC = 0;
constexpr int HELLO_OFF_VERSION = 4;  // 1
constexpr int HELLO_OFF_RESERVED = 5; // 0
constexpr int HELLO_OFF_WIDTH = 6;
constexpr int HELLO_OFF_HEIGHT = 8;
constexpr int HELLO_OFF_FPS = 10;
constexpr int HELLO_OFF_RATE = 11;
constexpr int HELLO_OFF_CHANNELS = 15;
constexpr int HELLO_OFF_NAME = 16;
constexpr int HELLO_OFF_KEY = 48;
constexpr int TEXT_FIELD = 32;        // fixed text fields: zero filled, no terminator when full

// SRV_CONFIG record.
constexpr int CONFIG_SIZE = 45;
constexpr int CONFIG_OFF_WIDTH = 2;
constexpr int CONFIG_OFF_HEIGHT = 4;
constexpr int CONFIG_OFF_FPS = 6;
constexpr int CONFIG_OFF_RATE = 7;
constexpr int CONFIG_OFF_CHANNELS = 11;
constexpr int CONFIG_OFF_BITS = 12;   // 16
constexpr int CONFIG_OFF_NAME = 13;

// SRV_FRAME payload header (the zlib stream follows at FRAME_HEADER_SIZE).
constexpr int FRAME_HEADER_SIZE = 17;
constexpr int FRAME_OFF_ID = 0;
constexpr int FRAME_OFF_WIDTH = 4;
constexpr int FRAME_OFF_HEIGHT = 6;
constexpr int FRAME_OFF_FULL = 8;
constexpr int FRAME_OFF_RAWLEN = 9;

constexpr int STATE_SIZE = 3;

// Host limits.
constexpr uint32_t HOST_MAX_PAYLOAD = 65536;
constexpr int HOST_MIN_WIDTH = 160, HOST_MAX_WIDTH = 1920;
constexpr int HOST_MIN_HEIGHT = 120, HOST_MAX_HEIGHT = 1200;
constexpr int DEFAULT_WIDTH = 640, DEFAULT_HEIGHT = 480;
constexpr int MIN_FPS = 5;
constexpr uint32_t MAX_SOUND_RATE = 48000;
// Client limits.
constexpr uint32_t CLIENT_MAX_PAYLOAD = 4194304;

// App kinds (SRV_APPLIST entries, SRV_STATE byte 2).
constexpr int KIND_SCREEN = 1;
constexpr int KIND_WINDOW = 2;
constexpr int KIND_WEB = 3;
constexpr int KIND_MOONLIGHT = 4;
constexpr int KIND_PROGRAM = 5;

// SRV_TEXT kinds.
constexpr int TEXT_STATUS = 0;
constexpr int TEXT_ADDRESS = 1;
constexpr int TEXT_ERROR = 2;
constexpr int TEXT_TITLE = 3;
constexpr int TEXT_PIN = 4;

// CL_ADDRESS commands.
constexpr int CMD_GO = 0;
constexpr int CMD_BACK = 1;
constexpr int CMD_FORWARD = 2;
constexpr int CMD_RELOAD = 3;
constexpr int CMD_HOME = 4;

// Tile stream: 8x8 tiles of RGB 5-5-5 pixels.
constexpr int TILE_SKIP = 0;
constexpr int TILE_FILL = 1;
constexpr int TILE_MONO = 2;
constexpr int TILE_PAL4 = 3;
constexpr int TILE_RAW = 4;
constexpr int TILE_BLOCK4 = 5;
constexpr int TILE_MAX_BYTES = 129;   // kind byte plus the largest payload (TILE_RAW)

// Payload size of each tile kind, indexed by kind.
constexpr int TILE_PAYLOAD[6] = {0, 2, 12, 24, 128, 32};

// Little-endian readers and writers; every multi-byte number on the wire is little-endian.
inline uint16_t get_u16(const uint8_t* p) { return (uint16_t)(p[0] | (p[1] << 8)); }
inline int16_t get_i16(const uint8_t* p) { return (int16_t)get_u16(p); }
inline uint32_t get_u32(const uint8_t* p) {
    return (uint32_t)p[0] | ((uint32_t)p[1] << 8) | ((uint32_t)p[2] << 16) | ((uint32_t)p[3] << 24);
}
inline void put_u16(uint8_t* p, uint16_t v) { p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); }
inline void put_u32(uint8_t* p, uint32_t v) {
    p[0] = (uint8_t)v; p[1] = (uint8_t)(v >> 8); p[2] = (uint8_t)(v >> 16); p[3] = (uint8_t)(v >> 24);
}
// Writes a message header: payload length, then type.
inline void put_header(uint8_t* p, uint32_t len, uint8_t type) { put_u32(p, len); p[4] = type; }

// Length of a fixed text field: the bytes up to the first zero, at most the field's size.
inline int text_field_len(const uint8_t* p, int field) {
    int n = 0;
    while (n < field && p[n] != 0) n++;
    return n;
}

}  // namespace proto

#endif
