// Windows window capture: PrintWindow with the switch to screen copies.
#include "host/desktop/window_capture.h"

namespace mv {

void capture_window_loop(WindowCapture&) {}

}  // namespace mv
