// The ini model, its getters and the one global settings object of MVHOST.
#ifndef MV_HOST_CONFIG_H
#define MV_HOST_CONFIG_H

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace mv {

using KeyMap = std::map<std::string, std::string>;

struct IniSection {
    std::string name;  // trimmed, lower-cased; the first section of a load has the empty name
    KeyMap values;     // lower-case keys, trimmed values with one pair of quotes removed
};

// One configured app, built from an ini section whose name begins with "app".
struct AppCfg {
    int32_t id = 0;    // 1, 2, ... in file order
    std::string name;
    std::string type;  // lower-case type word, selects the source factory
    KeyMap keys;       // the whole section
};

struct ServerConfig {
    int32_t port = 3300;
    std::string name = "Morvalix!";
    std::string key;
    int32_t max_fps = 60;
    int32_t quality = 1;
    int32_t budget = 0;
    int32_t max_clients = 16;
    std::vector<AppCfg> apps;
    std::vector<IniSection> sections;
    std::mutex apps_mutex;
};

extern ServerConfig server_config;

// Longest line kept, in bytes: the rest of a longer line is dropped, with a
// log line naming the line. Only the first MAX_INI_BYTES of a file are read
// (with a log line when there is more), so no file makes start-up endless.
constexpr size_t MAX_INI_LINE = 8192;
constexpr uint64_t MAX_INI_BYTES = 1048576;

// Parses the file at path into sections. False, with sections unchanged,
// when the file cannot be opened or read (a folder, for example).
bool load_ini(std::vector<IniSection>& sections, const std::string& path);
const KeyMap* find_section(const std::vector<IniSection>& sections, const std::string& name);
std::string ini_get(const KeyMap& map, const std::string& key, const std::string& def);
int32_t ini_get_int(const KeyMap& map, const std::string& key, int32_t def);

// The leading decimal integer of text: leading white space skipped, an
// optional sign, digits up to the first other byte; 0 without digits.
// Saturates at the int32 limits.
int32_t parse_int(const std::string& text);
// Copies the keys of a "server" section into config's fields ("port" defaults to 3300).
void read_server_section(const KeyMap& server, ServerConfig& config);
// One AppCfg per section whose name begins with "app", in file order, ids from 1.
std::vector<AppCfg> build_apps(const std::vector<IniSection>& sections);

}  // namespace mv

#endif
