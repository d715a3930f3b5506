/*
 * Implements the bounded node list, with every member holding the mutex for its whole body.
 * Appends from the sniffer and copies taken by the interface therefore never interleave.
 */
#include "net/NodeList.h"

bool NodeList::append(const MacAddress& node) {
    std::lock_guard lock(mutex);
    // A full list rejects the new entry rather than evicting an old one, so the first 4096 answers
    // are the ones kept.
    if (nodes.size() >= maxEntries) return false;
    nodes.push_back(node);
    return true;
}

void NodeList::clear() {
    std::lock_guard lock(mutex);
    nodes.clear();
}

std::size_t NodeList::size() const {
    std::lock_guard lock(mutex);
    return nodes.size();
}

MacAddress NodeList::at(std::size_t index) const {
    std::lock_guard lock(mutex);
    return index < nodes.size() ? nodes[index] : MacAddress();
}

std::vector<MacAddress> NodeList::snapshot() const {
    std::lock_guard lock(mutex);
    return nodes;
}
