#include "net/NodeList.h"

void NodeList::append(const MacAddress& node) {
    std::lock_guard lock(mutex);
    nodes.push_back(node);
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
