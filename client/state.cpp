// The client's shared globals, with their values at start. Every one is
// constant-initialised (no code runs before WinMain).
#include "client/client.h"

volatile net_handle net_socket = NET_NO_SOCKET;
volatile int32_t connected = 0;
volatile int32_t quit_requested = 0;
volatile int32_t reconnect_requested = 0;
volatile int32_t screen_mode = 0;
volatile int32_t pointer_absolute = 0;
volatile int32_t running_kind = 0;
volatile int32_t frame_width = 640;
volatile int32_t frame_height = 480;
volatile int32_t have_frame = 0;

AppEntry app_list[MAX_APPS];
volatile int32_t app_count = 0;
volatile int32_t selected_app = 0;

char status_text[256];
char web_address[256];
char title_text[128];
char pin_text[32];
char caption_text[160];

int32_t last_msg_error = 0;
int32_t status_error_hold = 0;

uint8_t* rx_buffer = 0;
int32_t rx_capacity = 0;
uint8_t* inflate_buffer = 0;
int32_t inflate_capacity = 0;

volatile int32_t stats_visible = 0;
volatile uint32_t stats_start = 0;
volatile uint32_t frame_count = 0;
volatile uint32_t byte_count = 0;
volatile uint32_t shown_fps = 0;
volatile uint32_t shown_kbps = 0;
volatile uint32_t ping_ms = 0;

void* frame_bitmap = 0;
uint16_t* frame_pixels = 0;
volatile int32_t display_mode_changed = 0;

volatile int32_t mouse_locked = 0;
void* volatile address_bar = 0;
volatile int32_t joystick_present = 0;

volatile int32_t audio_rate = 0;
volatile int32_t audio_channels = 0;

ClientSettings client_settings = {"", 3300, 640, 480, 30, 1, 1, 22050, 2, 100, 1, "", ""};
