// The rights helper: the one program file that carries CAP_NET_RAW, CAP_NET_ADMIN and
// CAP_NET_BIND_SERVICE. The window starts it with its end of a socket pair as descriptor 3 and asks
// it for the node search's raw socket, the removal of a neighbour entry and the BOOTP and TFTP server
// sockets (RightsService.h); it ends when the window's end closes.
#include <cerrno>
#include <cstdio>
#include <string>

#include "net/platform/MessageChannel.h"
#include "net/platform/ProcessRights.h"
#include "net/platform/helper/RightsService.h"

int main() {
    constexpr int channel = 3;
    const std::string unconfined = confineToNetworkRights();
    if (!isMessageChannel(channel)) {
        std::fputs("stelvane-rights: started by the Stelvane window only\n", stderr);
        return 2;
    }
    // Not confined as it says: it serves nothing, and the window learns why.
    if (!unconfined.empty()) {
        sendMessage(channel, encodeRightsReply({RightsStatus::refused, EPERM, unconfined}));
        return 1;
    }
    if (!sendMessage(channel, encodeRightsReply({RightsStatus::done, 0, {}}))) return 1;
    return serveRightsRequests(channel);
}
