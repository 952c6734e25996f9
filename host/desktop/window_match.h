// The window search's choice among top-level windows: visible unowned
// windows only; with a title filter any window whose title contains it,
// without one any window of the given process set; the largest client area
// wins, the first enumerated among equals, and an empty area never wins.
// The Windows glue feeds it one window at a time in enumeration order.
#ifndef MV_HOST_DESKTOP_WINDOW_MATCH_H
#define MV_HOST_DESKTOP_WINDOW_MATCH_H

#include <cstdint>
#include <set>
#include <string>

namespace mv {

// What the search needs to know of one top-level window.
struct WindowInfo {
    void* handle = nullptr;
    bool visible = false;
    bool owned = false;       // has an owner window
    std::u16string title;
    uint32_t pid = 0;
    int32_t left = 0, top = 0, right = 0, bottom = 0;  // client rectangle
};

struct FindWindowState {
    std::u16string filter;    // empty: no filter
    std::set<uint32_t> pids;  // accepted without a filter
    void* best = nullptr;
    int32_t best_area = 0;
};

// True when the state has something to match: a filter or a process set.
bool can_match(const FindWindowState& state);
// Considers one window; it becomes the state's best when it matches and its
// client area beats the best so far.
void consider_window(FindWindowState& state, const WindowInfo& window);

}  // namespace mv

#endif
