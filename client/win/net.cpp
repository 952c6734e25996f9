// The connection thread: connects to the configured host with Winsock 1.1,
// sends the hello, runs the receive loop, and keeps reconnecting (1 s after
// a lost connection, 2 s after a failed connect) until the program quits.
// The message handling and status texts are the portable core's.
#include <string.h>

#include "client/win/client_win.h"
#include "proto/protocol.h"

// Sleeps ms milliseconds in short naps, so a quitting program does not
// wait out a reconnect pause.
static void pause_unless_quitting(DWORD ms) {
    DWORD start = GetTickCount();
    while (!atomic_get(&quit_requested) && GetTickCount() - start < ms) Sleep(20);
}

// The host text as a dotted IPv4 address, else its first IPv4 address from
// a name lookup. 0 when neither gives one.
static int resolve_host(const char* host, struct in_addr* out) {
    unsigned long addr = inet_addr(host);
    if (addr != INADDR_NONE) {
        out->s_addr = addr;
        return 1;
    }
    struct hostent* h = gethostbyname(host);
    if (h == NULL || h->h_addrtype != AF_INET || h->h_length != 4 || h->h_addr_list[0] == NULL) return 0;
    memcpy(&out->s_addr, h->h_addr_list[0], 4);
    return 1;
}

// Makes net_socket and connects it (blocking). 0 on any failure; the caller
// closes the socket.
static int connect_to_host(const ClientSettings* s) {
    SOCKET so = socket(AF_INET, SOCK_STREAM, 0);
    if (so == INVALID_SOCKET) return 0;
    atomic_set(&net_socket, (net_handle)so);
    // The window thread closes net_socket to stop us; it may have done so
    // before the socket was published.
    if (atomic_get(&quit_requested)) return 0;
    // A port the wire cannot carry is not cut to 16 bits: it fails.
    if (s->port < 1 || s->port > 65535) return 0;
    struct sockaddr_in sa;
    memset(&sa, 0, sizeof sa);
    sa.sin_family = AF_INET;
    sa.sin_port = htons((u_short)s->port);
    if (!resolve_host(s->host, &sa.sin_addr)) return 0;
    if (connect(so, (struct sockaddr*)&sa, sizeof sa) != 0) return 0;
    int one = 1;
    setsockopt(so, IPPROTO_TCP, TCP_NODELAY, (const char*)&one, sizeof one);
    return 1;
}

int recv_all(uint8_t* buffer, int32_t n) {
    int32_t got = 0;
    while (got < n) {
        int r = recv((SOCKET)atomic_get(&net_socket), (char*)buffer + got, (int)(n - got), 0);
        if (r <= 0) return 0;
        got += r;
    }
    return 1;
}

DWORD WINAPI net_thread(LPVOID param) {
    (void)param;
    while (!atomic_get(&quit_requested)) {
        // Host, port and hello values are taken anew for every connection,
        // as one consistent copy.
        ClientSettings s;
        settings_snapshot(&s);
        if (s.host[0] == 0) {
            Sleep(200);
            continue;
        }
        net_status_connecting(&s);
        if (!connect_to_host(&s)) {
            net_close_socket();
            if (atomic_get(&quit_requested)) break;
            net_status_connect_failed(&s);
            pause_unless_quitting(2000);
            continue;
        }
        // The hello must be the first message on the wire: hold send_lock
        // (a critical section, so send_msg may enter it again) from the
        // moment the connection counts as up until the hello is out, so a
        // ping or F9 from the window thread cannot slip in before it.
        uint8_t hello[proto::HELLO_SIZE];
        const int hello_len = build_hello(&s, hello);
        send_lock_enter();
        net_connection_started();
        send_msg(proto::CL_HELLO, hello, hello_len);
        send_lock_leave();
        post_app_message(WM_APP_STATE);
        net_receive_loop();
        net_connection_ended();
        if (atomic_get(&quit_requested)) break;
        net_status_dropped();
        pause_unless_quitting(1000);
    }
    return 0;
}
