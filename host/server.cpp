// MVHOST's start-up and main thread: command line, ini settings, the app
// listing, the listening socket and the accept loop. Each accepted client
// gets a detached thread running its session; a live-client counter enforces
// "max_klienter", a per-address cap keeps connections that have not sent
// their hello from taking every slot, and refusals are logged at a bounded
// rate.
#include "host/server.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <thread>

#include "host/config.h"
#include "host/hello_limit.h"
#include "host/platform.h"
#include "host/refusal_log.h"
#include "host/session.h"
#include "host/source.h"
#include "host/util.h"

namespace mv {

namespace {

// Keep-alive timings of session sockets: a client that vanished without a
// word (power cut, crash, cable) frees its slot after about a minute.
constexpr int32_t KEEPALIVE_IDLE_S = 30;
constexpr int32_t KEEPALIVE_INTERVAL_S = 10;
constexpr int32_t KEEPALIVE_PROBES = 3;

// How long a stop request waits for the sessions to close their sources;
// within the time Windows grants after the console is closed.
constexpr int32_t STOP_WAIT_MS = 4000;

// The orderly end on a stop request: every session leaves as when its client
// goes (its source closed, its browser ended), one log line, exit code 0.
// Browsers of sessions that did not finish in time end with the process.
[[noreturn]] void stop_host() {
    const int32_t left = close_all_sessions(STOP_WAIT_MS);
    if (left == 0)
        log_msg("Avslutar: alla sessioner är stängda");
    else
        log_msg("Avslutar: %d sessioner hann inte stängas", static_cast<int>(left));
    std::fflush(stdout);
    std::_Exit(0);
}

bool is_arg(const char* arg, const char* flag) { return std::strcmp(arg, flag) == 0; }

// First pass: the ini path and a first port. A flag without a value is ignored.
void first_pass(int argc, char** argv, std::string& ini_path) {
    for (int i = 1; i < argc; i++) {
        if ((is_arg(argv[i], "-c") || is_arg(argv[i], "--config")) && i + 1 < argc) {
            ini_path = argv[++i];
        } else if (is_arg(argv[i], "-p") && i + 1 < argc) {
            server_config.port = parse_int(argv[++i]);
        }
    }
}

// Second pass, after the ini file: every "-p" with a value wins over the file,
// the last one over earlier ones. Values of other flags are examined too.
void port_pass(int argc, char** argv) {
    for (int i = 1; i < argc; i++)
        if (is_arg(argv[i], "-p") && i + 1 < argc) server_config.port = parse_int(argv[i + 1]);
}

void log_apps(const std::string& ini_path) {
    if (server_config.apps.empty()) {
        log_msg("Inga appar i %s.", log_safe(ini_path).c_str());
        return;
    }
    const auto& registry = source_registry();
    for (const AppCfg& app : server_config.apps) {
        const char* suffix = registry.count(app.type) ? "" : "  <- stöds inte i det här programmet";
        log_msg("  app %d: %s (%s)%s", static_cast<int>(app.id), log_safe(app.name).c_str(),
                log_safe(app.type).c_str(), suffix);
    }
}

// What the accept loop counts: live clients, connections still waiting for
// their hello per address, and the bounded log of each kind of refusal.
struct Gate {
    explicit Gate(int32_t max_clients) : waiting(HelloLimit::cap_for(max_clients)) {}
    std::atomic<int32_t> live{0};
    HelloLimit waiting;
    RefusalLog full;
    RefusalLog silent;
};

// Closes a refused connection after the log line its refusal log allows
// (the line text is line, with the count appended once there are several).
void refuse(sock_t sock, const char* peer, RefusalLog& refusals, const char* line) {
    const int64_t count = refusals.note(now_ms());
    if (count == 1)
        log_msg("%s %s", line, peer);
    else if (count > 1)
        log_msg("%s %s (%lld nekade sedan förra raden)", line, peer, static_cast<long long>(count));
    sock_close(sock);
}

// Hands an accepted client to a thread of its own, or refuses it when the
// client limit is reached or its address already has as many connections
// waiting for their hello as it may. The refused client gets no byte before
// the close.
void admit(sock_t sock, const char* peer, Gate& gate) {
    if (gate.live.load() >= server_config.max_clients) {
        refuse(sock, peer, gate.full, "För många klienter, nekar");
        return;
    }
    if (!gate.waiting.enter(peer)) {
        refuse(sock, peer, gate.silent, "För många anslutningar utan hälsning, nekar");
        return;
    }
    gate.live.fetch_add(1);
    try {
        std::thread(client_thread, sock, std::string(peer), &gate.live, &gate.waiting).detach();
    } catch (const std::system_error&) {
        // Out of threads: the process goes on serving the clients it has.
        gate.live.fetch_sub(1);
        gate.waiting.leave(peer);
        log_msg("Kan inte starta en tråd för %s", peer);
        sock_close(sock);
    }
}

// Settings that would make the server useless or act on another number than
// the log shows. False (after a log line) when the server must not start.
bool check_settings() {
    if (server_config.port < 1 || server_config.port > 65535) {
        log_msg("Ogiltig port %d: ange en port från 1 till 65535", static_cast<int>(server_config.port));
        return false;
    }
    if (server_config.max_clients <= 0) {
        const KeyMap* server = find_section(server_config.sections, "server");
        const std::string text = server ? ini_get(*server, "max_klienter", "") : std::string();
        log_msg("max_klienter = %s: alla klienter kommer att nekas", log_safe(text).c_str());
    }
    return true;
}

}  // namespace

int32_t server_main(int argc, char** argv, const char* program, const char* ini_name) {
    os::watch_stop_requests(stop_host);
    // Always '/', also behind a folder the platform reports with '\'.
    std::string ini_path = exe_dir() + "/" + ini_name;
    first_pass(argc, argv, ini_path);

    (void)net_init();  // a failure shows up when listening fails
    log_msg("%s – Morvalix! v1.0.0", program);

    if (!load_ini(server_config.sections, ini_path))
        log_msg("Hittar inte %s – använder standardinställningar", log_safe(ini_path).c_str());
    if (const KeyMap* server = find_section(server_config.sections, "server"))
        read_server_section(*server, server_config);
    // No other thread exists yet, so apps_mutex is not needed here.
    server_config.apps = build_apps(server_config.sections);
    port_pass(argc, argv);

    log_apps(ini_path);
    if (!check_settings()) return 1;

    sock_t listener = tcp_listen(server_config.port);
    if (listener == INVALID_SOCK) {
        log_msg("Kan inte lyssna på port %d (används den redan?)", static_cast<int>(server_config.port));
        return 1;
    }
    log_msg("Lyssnar på TCP %d%s. Starta MORVALIX.EXE på Win9x-datorn och ange den här datorns IP.",
            static_cast<int>(server_config.port), server_config.key.empty() ? "" : " (nyckel krävs)");

    Gate gate(server_config.max_clients);
    for (;;) {
        char peer[64];
        sock_t sock = tcp_accept(listener, peer);
        if (sock == INVALID_SOCK) {
            sleep_ms(50);
            continue;
        }
        sock_set_nodelay(sock);
        (void)sock_set_keepalive(sock, KEEPALIVE_IDLE_S, KEEPALIVE_INTERVAL_S, KEEPALIVE_PROBES);
        admit(sock, peer, gate);
    }
}

}  // namespace mv
