// The registry of source types, the app kind of a type word and the copy of
// the configured apps that sessions work on.
#include "host/source.h"

#include "proto/protocol.h"

namespace mv {

std::map<std::string, SourceFactory>& source_registry() {
    // Created on first use so registrars may run from any start-up order.
    static std::map<std::string, SourceFactory> registry;
    return registry;
}

void register_source(const std::string& type, SourceFactory factory) {
    source_registry()[type] = std::move(factory);
}

int app_kind(const AppCfg& app) {
    const std::string& t = app.type;
    if (t == "webb") return proto::KIND_WEB;
    if (t == "test" || t == "skarm") return proto::KIND_SCREEN;
    if (t == "fonster") return proto::KIND_WINDOW;
    if (t == "moonlight") return proto::KIND_MOONLIGHT;
    return proto::KIND_PROGRAM;
}

std::vector<AppCfg> list_apps(ServerConfig& config) {
    std::lock_guard<std::mutex> lock(config.apps_mutex);
    return config.apps;
}

}  // namespace mv
