// MVHOST's start-up after main: command line, ini settings, the app listing,
// the listening socket and the accept loop that gives every client a thread.
#ifndef MV_HOST_SERVER_H
#define MV_HOST_SERVER_H

#include <cstdint>

namespace mv {

// Reads the command line ("-c"/"--config" path, "-p" port) and the ini file
// into server_config, logs the apps and serves clients for the life of the
// process. Returns 1 when the port is outside 1 to 65535 or cannot be
// listened on; otherwise never.
int32_t server_main(int argc, char** argv, const char* program, const char* ini_name);

}  // namespace mv

#endif
