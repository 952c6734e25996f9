// Adds the three desktop source types to the source registry.
#include "host/desktop/desktop_source.h"
#include "host/registrars.h"

namespace mv {

void register_windows() {
    for (const char* kind : {"skarm", "fonster", "program"}) {
        const std::string word = kind;
        register_source(word, [word](const AppCfg&) -> Source* { return new DesktopSource(word); });
    }
}

}  // namespace mv
