// The window search's matching rule; see window_match.h.
#include "host/desktop/window_match.h"

namespace mv {

bool can_match(const FindWindowState& state) { return !state.filter.empty() || !state.pids.empty(); }

void consider_window(FindWindowState& state, const WindowInfo& window) {
    if (!window.visible || window.owned) return;
    if (!state.filter.empty()) {
        if (window.title.empty() || window.title.find(state.filter) == std::u16string::npos) return;
    } else if (state.pids.count(window.pid) == 0) {
        return;
    }
    // Computed wide and clamped: a hostile or odd rectangle must not overflow.
    int64_t area = (static_cast<int64_t>(window.right) - window.left) * (static_cast<int64_t>(window.bottom) - window.top);
    if (area > INT32_MAX) area = INT32_MAX;
    if (area > state.best_area) {
        state.best = window.handle;
        state.best_area = static_cast<int32_t>(area);
    }
}

}  // namespace mv
