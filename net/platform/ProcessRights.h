#pragma once

#include <string>

// The process's network rights. The tool needs exactly three capabilities: CAP_NET_RAW (the raw socket of
// the node search), CAP_NET_ADMIN (removing a neighbour-cache entry) and CAP_NET_BIND_SERVICE (the BOOTP
// and TFTP ports 67 and 69). Tying a socket to an interface needs none of them.

// Whether all three are in the effective set. False when the set cannot be read.
bool holdsNetworkRights();

// Whether the process runs with root's effective user id.
bool runsAsRoot();

// What settleProcessRights did, for the one line the program prints on stderr.
struct RightsOutcome {
    enum class Kind {
        unchanged,      // not root: the rights are what the program file and the caller gave
        droppedToUser,  // root on behalf of a user: now that user, with the three capabilities only
        stayedRoot,     // root with no user to return to
        failed,         // root on behalf of a user, but the change failed: the process must not go on
    };
    Kind kind = Kind::unchanged;
    std::string message;  // one line without newline; empty for `unchanged`
};

// Settles the rights once, before any thread exists. Effective root started through sudo (SUDO_UID,
// SUDO_GID) or pkexec (PKEXEC_UID) becomes the invoking user (real, effective and saved ids, that
// user's groups, HOME/USER/LOGNAME), keeping only the three capabilities. Root without such a user
// stays root. In every case no capability is left inheritable or ambient, so programs started from
// here (the web engine's helpers) get none.
RightsOutcome settleProcessRights();

// Clears the inheritable and ambient sets, so that a program started from this process holds no
// capability. False when the kernel refused.
bool clearInheritableRights();
