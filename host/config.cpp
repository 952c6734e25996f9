// The ini file reader, the key getters and the global server settings.
// The file is read once on the main thread before any client is served;
// afterwards everything here is only read.
#include "host/config.h"

#include <climits>
#include <cstdio>

#include "host/util.h"

namespace mv {

ServerConfig server_config;

namespace {

// One line of the file: section header, setting or nothing.
void parse_line(std::vector<IniSection>& sections, std::string line) {
    line = trim(line);
    if (line.empty() || line[0] == '#' || line[0] == ';') return;
    if (line[0] == '[') {
        size_t end = line.find(']');
        std::string name = end == std::string::npos ? line.substr(1) : line.substr(1, end - 1);
        sections.push_back(IniSection{to_lower(trim(name)), KeyMap()});
        return;
    }
    size_t eq = line.find('=');
    if (eq == std::string::npos) return;
    std::string key = to_lower(trim(line.substr(0, eq)));
    std::string value = trim(line.substr(eq + 1));
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    sections.back().values[key] = value;
}

}  // namespace

bool load_ini(std::vector<IniSection>& sections, const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    std::vector<IniSection> parsed;
    parsed.push_back(IniSection());
    std::string line;
    bool first = true;
    int64_t line_no = 1;
    bool cut = false;  // the current line passed MAX_INI_LINE
    auto finish_line = [&]() {
        if (first && line.size() > 2 && static_cast<unsigned char>(line[0]) == 0xEF) line.erase(0, 3);
        first = false;
        if (cut)
            log_msg("Rad %lld i %s är längre än %d byte och har kortats", static_cast<long long>(line_no),
                    log_safe(path).c_str(), static_cast<int>(MAX_INI_LINE));
        parse_line(parsed, line);
        line.clear();
        cut = false;
        line_no++;
    };
    char buf[4096];
    size_t n;
    uint64_t total = 0;
    bool pending = false;  // bytes of a line not yet ended by LF
    while (total < MAX_INI_BYTES && (n = std::fread(buf, 1, sizeof buf, f)) > 0) {
        if (n > MAX_INI_BYTES - total) n = static_cast<size_t>(MAX_INI_BYTES - total);
        total += n;
        for (size_t i = 0; i < n; i++) {
            if (buf[i] == '\n') {
                finish_line();
                pending = false;
            } else if (line.size() < MAX_INI_LINE) {
                line += buf[i];
                pending = true;
            } else {
                cut = true;
            }
        }
    }
    const bool failed = std::ferror(f) != 0;
    const bool more = total >= MAX_INI_BYTES && std::fgetc(f) != EOF;
    std::fclose(f);
    if (failed) return false;
    if (pending || cut) finish_line();
    if (more)
        log_msg("%s är större än %d byte; resten av filen läses inte", log_safe(path).c_str(),
                static_cast<int>(MAX_INI_BYTES));
    sections = std::move(parsed);
    return true;
}

const KeyMap* find_section(const std::vector<IniSection>& sections, const std::string& name) {
    for (const IniSection& s : sections)
        if (s.name == name) return &s.values;
    return nullptr;
}

std::string ini_get(const KeyMap& map, const std::string& key, const std::string& def) {
    auto it = map.find(key);
    return it == map.end() ? def : it->second;
}

int32_t parse_int(const std::string& text) {
    size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) i++;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    int64_t v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
        v = v * 10 + (text[i] - '0');
        if (v > static_cast<int64_t>(INT32_MAX) + 1) v = static_cast<int64_t>(INT32_MAX) + 1;
    }
    if (negative) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    return static_cast<int32_t>(v);
}

int32_t ini_get_int(const KeyMap& map, const std::string& key, int32_t def) {
    auto it = map.find(key);
    if (it == map.end() || it->second.empty()) return def;
    return parse_int(it->second);
}

void read_server_section(const KeyMap& server, ServerConfig& config) {
    config.port = ini_get_int(server, "port", 3300);
    config.name = ini_get(server, "namn", config.name);
    config.key = ini_get(server, "nyckel", "");
    config.max_fps = ini_get_int(server, "max_fps", 60);
    config.quality = ini_get_int(server, "kvalitet", 1);
    config.budget = ini_get_int(server, "budget", 0);
    config.max_clients = ini_get_int(server, "max_klienter", 16);
}

std::vector<AppCfg> build_apps(const std::vector<IniSection>& sections) {
    std::vector<AppCfg> apps;
    for (const IniSection& s : sections) {
        if (s.name.size() < 3 || s.name.compare(0, 3, "app") != 0) continue;
        AppCfg app;
        app.id = static_cast<int32_t>(apps.size()) + 1;
        app.keys = s.values;
        app.name = ini_get(s.values, "namn", s.name);
        app.type = to_lower(ini_get(s.values, "typ", "webb"));
        apps.push_back(app);
    }
    return apps;
}

}  // namespace mv
