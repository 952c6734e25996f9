// Placeholder until the web source lands.
#include "host/registrars.h"

namespace mv {

void register_web() {}

}  // namespace mv
