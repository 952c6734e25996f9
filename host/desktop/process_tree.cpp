// Process trees from a snapshot list; see process_tree.h.
#include "host/desktop/process_tree.h"

namespace mv {

namespace {

// Grows the set from the root over four passes of the list; an entry joins once its parent is
// already in the set, so a child listed before its parent is only found on a later pass.
std::set<uint32_t> walk(uint32_t root, const std::vector<ProcessEntry>& list, bool check_time, uint64_t since) {
    std::set<uint32_t> tree{root};
    for (int pass = 0; pass < 4; pass++) {
        for (const ProcessEntry& e : list) {
            if (tree.count(e.parent) == 0 || e.pid == root) continue;
            // Example: with since 100, a child created at 90 or at 0 never joins, and so neither
            // do its own children.
            if (check_time && (e.created == 0 || e.created < since)) continue;
            tree.insert(e.pid);
        }
    }
    return tree;
}

}  // namespace

std::set<uint32_t> process_tree(uint32_t root, const std::vector<ProcessEntry>& list) {
    return walk(root, list, false, 0);
}

std::set<uint32_t> process_tree_since(uint32_t root, uint64_t root_created, const std::vector<ProcessEntry>& list) {
    return walk(root, list, true, root_created);
}

}  // namespace mv
