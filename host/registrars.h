// The registrars that main calls, in this order, before server_main:
// each adds its source types to the source registry.
#ifndef MV_HOST_REGISTRARS_H
#define MV_HOST_REGISTRARS_H

namespace mv {

void register_test();     // "test" (host/test_source.cpp)
void register_web();      // "webb" (host/web/)
void register_windows();  // "skarm", "fonster", "program" (host/desktop/win/; none on Linux)

}  // namespace mv

#endif
