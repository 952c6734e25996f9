// The client's settings model: defaults, ranges, the file's keys and their
// order, the consistent copy that the connection thread takes, and the
// settings dialog's read-back rules.
#include "client/settings.h"

#include <string.h>

const int32_t size_widths[SIZE_CHOICES] = {640, 320, 800};
const int32_t size_heights[SIZE_CHOICES] = {480, 240, 600};
const char* const size_labels[SIZE_CHOICES] = {"640 x 480 (standard)", "320 x 240 (sn\xE5l)", "800 x 600"};

// Copies at most cap - 1 characters and a NUL.
static void copy_text(char* dst, int32_t cap, const char* src) {
    int32_t i = 0;
    if (src != 0) {
        for (; i < cap - 1 && src[i] != 0; i++) dst[i] = src[i];
    }
    dst[i] = 0;
}

void settings_defaults(ClientSettings* s) {
    memset(s, 0, sizeof *s);
    s->port = DEFAULT_PORT;
    s->width = 640;
    s->height = 480;
    s->fps = DEFAULT_FPS;
    s->fullscreen = 1;
    s->sound = 1;
    s->sound_rate = 22050;
    s->channels = 2;
    s->mouse_sensitivity = 100;
    s->joystick = 1;
}

void settings_snapshot(ClientSettings* out) {
    settings_lock_enter();
    memcpy(out, &client_settings, sizeof *out);
    settings_lock_leave();
}

void settings_commit(const ClientSettings* in) {
    settings_lock_enter();
    memcpy(&client_settings, in, sizeof client_settings);
    settings_lock_leave();
}

void settings_apply_ranges(ClientSettings* s) {
    if (s->width < 160 || s->width > 1024) s->width = 640;
    if (s->height < 120 || s->height > 768) s->height = 480;
    if (s->fps < 5 || s->fps > 60) s->fps = DEFAULT_FPS;
}

void settings_read(ClientSettings* s, const SettingsStore* st) {
    settings_defaults(s);
    void* c = st->ctx;
    st->read_text(c, "host", s->host, sizeof s->host);
    s->port = st->read_int(c, "port", s->port);
    s->width = st->read_int(c, "bredd", s->width);
    s->height = st->read_int(c, "hojd", s->height);
    s->fps = st->read_int(c, "fps", s->fps);
    s->fullscreen = st->read_int(c, "fullskarm", s->fullscreen);
    s->sound = st->read_int(c, "ljud", s->sound);
    s->sound_rate = st->read_int(c, "ljudfrekvens", s->sound_rate);
    s->channels = st->read_int(c, "stereo", 1) != 0 ? 2 : 1;
    s->mouse_sensitivity = st->read_int(c, "muskanslighet", s->mouse_sensitivity);
    s->joystick = st->read_int(c, "joystick", s->joystick);
    st->read_text(c, "namn", s->name, sizeof s->name);
    st->read_text(c, "nyckel", s->key, sizeof s->key);
    settings_apply_ranges(s);
}

void settings_write(const ClientSettings* s, const SettingsStore* st) {
    void* c = st->ctx;
    st->write_text(c, "host", s->host);
    st->write_int(c, "port", s->port);
    st->write_int(c, "bredd", s->width);
    st->write_int(c, "hojd", s->height);
    st->write_int(c, "fps", s->fps);
    st->write_int(c, "fullskarm", s->fullscreen);
    st->write_int(c, "ljud", s->sound);
    st->write_int(c, "ljudfrekvens", s->sound_rate);
    st->write_int(c, "stereo", s->channels == 2 ? 1 : 0);
    st->write_int(c, "muskanslighet", s->mouse_sensitivity);
    st->write_int(c, "joystick", s->joystick);
    // The key is kept in plain text: the hello carries it that way anyway.
    st->write_text(c, "namn", s->name);
    st->write_text(c, "nyckel", s->key);
}

int32_t parse_leading_int(const char* text, int* found) {
    const char* p = text;
    *found = 0;
    while (*p == ' ' || *p == '\t') p++;
    int negative = 0;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    uint32_t value = 0;
    while (*p >= '0' && *p <= '9') {
        *found = 1;
        uint32_t digit = (uint32_t)(*p - '0');
        value = value > (0x7FFFFFFFu - digit) / 10 ? 0x7FFFFFFFu : value * 10 + digit;
        p++;
    }
    return negative ? -(int32_t)value : (int32_t)value;
}

int32_t dialog_port_value(const char* text) {
    int found;
    int32_t port = parse_leading_int(text, &found);
    return found && port >= 1 && port <= 65535 ? port : DEFAULT_PORT;
}

int32_t dialog_fps_value(const char* text) {
    int found;
    int32_t fps = parse_leading_int(text, &found);
    return found && fps >= 5 && fps <= 60 ? fps : DEFAULT_FPS;
}

int dialog_size_choice(int32_t width) {
    if (width == 320) return 1;
    if (width == 800) return 2;
    return 0;
}

void dialog_read_back(ClientSettings* s, const DialogFields* f) {
    copy_text(s->host, sizeof s->host, f->host);
    s->port = dialog_port_value(f->port);
    copy_text(s->name, sizeof s->name, f->name);
    copy_text(s->key, sizeof s->key, f->key);
    s->fps = dialog_fps_value(f->fps);
    if (f->size_picked) {
        int choice = f->size_selection >= 0 && f->size_selection < SIZE_CHOICES ? f->size_selection : 0;
        s->width = size_widths[choice];
        s->height = size_heights[choice];
    }
    s->fullscreen = f->fullscreen ? 1 : 0;
    s->sound = f->sound ? 1 : 0;
}
