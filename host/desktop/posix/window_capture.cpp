// The Linux mvhost has no windows: a window capture's thread ends at once, as
// it does on Windows when its window is gone.
#include "host/desktop/window_capture.h"

namespace mv {

void capture_window_loop(WindowCapture&) {}

}  // namespace mv
