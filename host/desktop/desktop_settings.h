// The app keys of a desktop source ("skarm", "fonster", "program") read into
// one record: pointer mode, joystick and key modes, the program to start,
// the window to look for, the monitor and the sound choice.
#ifndef MV_HOST_DESKTOP_DESKTOP_SETTINGS_H
#define MV_HOST_DESKTOP_DESKTOP_SETTINGS_H

#include <cstdint>
#include <string>

#include "host/config.h"

namespace mv {

enum class SoundChoice {
    System,   // the whole system's mix
    Process,  // the started program's process tree, the whole system as fallback
    Off,      // no sound
};

struct DesktopSettings {
    bool absolute_mouse = true;
    bool joystick_keys = false;
    bool scan_only = false;
    bool kill_on_close = false;
    std::string exe;           // UTF-8, as written; empty: start nothing
    std::string args;
    std::string dir;           // working folder ("mapp")
    std::string title_filter;  // part of a window title ("fonster")
    bool window_mode = false;
    int32_t monitor = 0;       // read only in monitor mode
    SoundChoice sound = SoundChoice::System;
};

// Reads the keys of an app of the given kind. A key present with an empty
// value counts as that empty value, not as the default.
DesktopSettings parse_desktop_settings(const std::string& kind, const KeyMap& keys);

}  // namespace mv

#endif
