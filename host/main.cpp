// MVHOST's entry point: prepares the process, registers the source types and
// hands over to the server, which runs for the life of the process.
#include "host/platform.h"
#include "host/registrars.h"
#include "host/server.h"

int main(int argc, char** argv) {
    mv::os::process_init();
    // Source types, in this order: test, then web, then the desktop sources.
    mv::register_test();
    mv::register_web();
    mv::register_windows();
    return mv::server_main(argc, argv, "MVHOST", "mvhost.ini");
}
