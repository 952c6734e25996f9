// The settings model of the client: defaults and ranges of ClientSettings,
// reading and writing it through a small key/value store (the Win32 glue's
// store is the private-profile functions on MORVALIX.INI; tests use a table
// in memory), and the settings dialog's read-back rules as pure functions.
#ifndef MV_CLIENT_SETTINGS_H
#define MV_CLIENT_SETTINGS_H

#include <stdint.h>

#include "client/client.h"

#define SETTINGS_SECTION "Morvalix"
#define SETTINGS_FILE "MORVALIX.INI"
#define DEFAULT_PORT 3300
#define DEFAULT_FPS 30

// One ini section's keys, read and written by name.
struct SettingsStore {
    // The integer under key, or def when the key is missing.
    int32_t (*read_int)(void* ctx, const char* key, int32_t def);
    // The text under key (empty when missing) into dst: at most cap - 1
    // characters and a NUL.
    void (*read_text)(void* ctx, const char* key, char* dst, int32_t cap);
    void (*write_int)(void* ctx, const char* key, int32_t value);
    void (*write_text)(void* ctx, const char* key, const char* value);
    void* ctx;
};

// Every key in file order, with the defaults for missing keys and the
// ranges of width, height and fps applied. The name stays empty when the
// file has none (the glue then asks the system for the computer name).
void settings_read(ClientSettings* s, const SettingsStore* store);
// Every key, in file order ("stereo" as 1 for two channels, else 0).
void settings_write(const ClientSettings* s, const SettingsStore* store);
// Width 160 to 1024 else 640, height 120 to 768 else 480, fps 5 to 60 else 30.
void settings_apply_ranges(ClientSettings* s);

// The dialog's resolution choices.
#define SIZE_CHOICES 3
extern const int32_t size_widths[SIZE_CHOICES];
extern const int32_t size_heights[SIZE_CHOICES];
extern const char* const size_labels[SIZE_CHOICES];

// The decimal number at the start of a text (leading blanks and a sign
// allowed; saturates instead of overflowing). *found is 0 when there is none.
int32_t parse_leading_int(const char* text, int* found);
// The port edit's value: 3300 unless it is a number from 1 to 65535.
int32_t dialog_port_value(const char* text);
// The fps edit's value: 30 unless it is a number from 5 to 60.
int32_t dialog_fps_value(const char* text);
// The combo box entry shown for a width: 1 for 320, 2 for 800, else 0.
int dialog_size_choice(int32_t width);

// What the confirmed dialog's controls hold.
struct DialogFields {
    const char* host;
    const char* port;
    const char* name;
    const char* key;
    const char* fps;
    int size_selection;   // combo box selection, -1 when none
    int size_picked;      // 1 when the user chose an entry (any change of the selection)
    int fullscreen;       // check box states
    int sound;
};
// Reads the controls back into s. The size changes only when the user
// picked an entry, so a size that only the file can hold (1024 x 768, or
// 800 x 480) survives a dialog in which it was not touched.
void dialog_read_back(ClientSettings* s, const DialogFields* f);

#endif
