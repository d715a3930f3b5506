#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "net/platform/RightsRequest.h"
#include "net/platform/Socket.h"

// The window's side of the rights helper: the small program (net/platform/helper) that alone holds
// CAP_NET_RAW, CAP_NET_ADMIN and CAP_NET_BIND_SERVICE. The window starts it once over a socket pair
// of its own (nothing else can reach it) and asks it, one request at a time, for the few things that
// need those rights; the sockets it opens come back as descriptors. A process without a helper (root,
// the test programs) does these things itself.

// The helper's file beside the running program's, in the build folder as when installed; "" when the
// program's own file cannot be told.
std::string rightsHelperBesideProgram();

// The user a root start hands the helper to; prepared before anything is started.
struct HelperUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::vector<gid_t> groups;
};

// Starts `program` with the pair's other end as descriptor 3 and an empty environment, and waits (a
// few seconds at most) until it says it holds its three rights. With `user`, the caller is root: the
// helper then runs as that user with the three as ambient capabilities, whatever its file carries.
// False, with the reason in `why`, when it did not start or lacks a right; it is not kept then.
bool startRightsHelper(const std::string& program, const HelperUser* user, std::string& why);

// Why the last start of the helper failed ("" after a start that succeeded, and before any), for the
// window to show where the helper is missing. An account that the system does not let run the helper's
// file is told so, with the command that lets it (joining the helper's group).
std::string rightsHelperStartFailure();

// Whether a started helper still serves (its end of the pair is open).
bool rightsHelperServing();

// The helper's process id, or -1 when none was started.
pid_t rightsHelperProcess();

// Closes the window's end, which ends the helper, and reaps it.
void stopRightsHelper();

// Sends one request and waits (bounded) for its reply; a descriptor that comes with it goes to
// `descriptor`. A helper that is gone, does not answer in time or answers what cannot be read counts as
// gone from then on: the reply is `failed` with a text that says which.
RightsReply askRightsHelper(const RightsRequest& request, Socket* descriptor);

// Asks for the socket of `request` and puts it in place of `socket` under the same descriptor number,
// with the standing-in socket's non-blocking mode and broadcast option. False, with errno set from
// the reply, when the helper refused or failed.
bool takeSocketFromHelper(int socket, const RightsRequest& request);

// The text of the last refusal or failure of a socket request (takeSocketFromHelper) since the previous
// call, for the window to show beside what failed; "" when there was none. Taking it clears it. Other
// requests leave nothing here: their callers tell what a refusal means.
std::string takeRightsHelperRefusal();
