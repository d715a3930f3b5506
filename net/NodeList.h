#pragma once

#include <cstddef>
#include <mutex>
#include <vector>

#include "net/MacAddress.h"

// The nodes of a search, in the order their answers arrived (a node that answers twice is there
// twice). The sniffer thread appends while the user interface reads, so every access takes the lock
// and reads return copies: entry k stays readable while later appends grow the list. Answers come from
// the wire, where anyone can send them, so the list holds at most maxEntries.
class NodeList {
  public:
    // Far more nodes than a segment of sensors holds, duplicates included.
    static constexpr std::size_t maxEntries = 4096;

    // False (and nothing stored) when the list is full.
    bool append(const MacAddress& node);
    void clear();
    std::size_t size() const;
    bool empty() const { return size() == 0; }
    // A copy of entry `index`; a default MacAddress when there is none.
    MacAddress at(std::size_t index) const;
    std::vector<MacAddress> snapshot() const;

  private:
    mutable std::mutex mutex;
    std::vector<MacAddress> nodes;
};
