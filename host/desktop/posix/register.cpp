// The desktop sources need Windows: the Linux mvhost registers none of them,
// so apps of those types are logged as unsupported and left out of the list.
#include "host/registrars.h"

namespace mv {

void register_windows() {}

}  // namespace mv
