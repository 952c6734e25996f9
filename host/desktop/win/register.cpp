// Placeholder until the desktop source lands.
#include "host/registrars.h"

namespace mv {

void register_windows() {}

}  // namespace mv
