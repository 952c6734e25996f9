// Reading a desktop source's app keys; see desktop_settings.h.
#include "host/desktop/desktop_settings.h"

#include "host/util.h"

namespace mv {

DesktopSettings parse_desktop_settings(const std::string& kind, const KeyMap& keys) {
    DesktopSettings s;
    // A started program usually wants a locked mouse (games); a desktop or window an absolute one.
    const std::string mouse_default = kind == "program" ? "relativ" : "absolut";
    s.absolute_mouse = to_lower(ini_get(keys, "mus", mouse_default)) != "relativ";
    s.joystick_keys = to_lower(ini_get(keys, "joystick", "")) == "tangenter";
    s.scan_only = to_lower(ini_get(keys, "tangenter", "")) == "skannkod";
    s.kill_on_close = ini_get(keys, "avsluta", "0") == "1";
    s.exe = ini_get(keys, "exe", "");
    s.args = ini_get(keys, "args", "");
    s.dir = ini_get(keys, "mapp", "");
    s.title_filter = ini_get(keys, "fonster", "");
    s.window_mode = kind == "fonster" || to_lower(ini_get(keys, "fangst", "")) == "fonster";
    if (!s.window_mode) s.monitor = ini_get_int(keys, "skarm", 0);
    const std::string sound = to_lower(ini_get(keys, "ljud", "system"));
    s.sound = sound == "process" ? SoundChoice::Process : sound == "av" ? SoundChoice::Off : SoundChoice::System;
    return s;
}

}  // namespace mv
