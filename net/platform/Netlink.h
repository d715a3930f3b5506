#pragma once

#include <linux/netlink.h>

#include <functional>

#include "net/platform/Socket.h"

// A route netlink socket for the few questions the tool asks the kernel: the interface and address
// lists, and the removal of one neighbour entry. Every wait for the kernel is bounded.
class Netlink {
  public:
    Netlink();
    bool valid() const { return socket.valid(); }

    // Sends a dump request (NLM_F_DUMP is added) and calls `each` for every answer message until the
    // dump is done; false when the request or any part of the answer fails.
    bool dump(nlmsghdr& request, const std::function<void(const nlmsghdr&)>& each);

    // Sends a request with NLM_F_ACK and returns 0 or the kernel's error number.
    int change(nlmsghdr& request);

  private:
    bool send(nlmsghdr& request);

    Socket socket;
    unsigned sequence = 0;
};
