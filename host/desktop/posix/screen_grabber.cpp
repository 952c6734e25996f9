// The Linux mvhost has no screens to capture: its grabber thread only idles
// until the grabber is destroyed, so the sharing rules run and are tested.
#include "host/desktop/screen_grabber.h"

#include "host/util.h"

namespace mv {

void grabber_loop(ScreenGrabber& grabber) {
    while (grabber.running.load()) sleep_ms(50);
}

}  // namespace mv
