// Process trees from one snapshot of the process list. Windows reuses
// process ids, so a parent id can name a process that has since ended and
// whose id went to an unrelated program; process_tree_since leaves out every
// process created before the root, which is what ending a tree relies on.
#ifndef MV_HOST_DESKTOP_PROCESS_TREE_H
#define MV_HOST_DESKTOP_PROCESS_TREE_H

#include <cstdint>
#include <set>
#include <vector>

namespace mv {

struct ProcessEntry {
    uint32_t pid = 0;
    uint32_t parent = 0;
    uint64_t created = 0;  // creation time (any monotonic unit); 0 when it could not be read
};

// The root and its descendants: four passes over the list, each adding the
// entries whose parent is already in the set (the order of the list decides
// how deep a tree is found).
std::set<uint32_t> process_tree(uint32_t root, const std::vector<ProcessEntry>& list);

// As process_tree, but only processes created no earlier than the root
// (root_created) join, and none whose creation time is unknown. The root
// itself is always in the result.
std::set<uint32_t> process_tree_since(uint32_t root, uint64_t root_created, const std::vector<ProcessEntry>& list);

}  // namespace mv

#endif
