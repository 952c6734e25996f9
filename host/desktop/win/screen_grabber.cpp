// Windows screen grabber: desktop duplication with a GDI fallback.
#include "host/desktop/screen_grabber.h"

#include "host/util.h"

namespace mv {

void grabber_loop(ScreenGrabber& grabber) {
    while (grabber.running.load()) sleep_ms(50);
}

}  // namespace mv
