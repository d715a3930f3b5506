#pragma once

#include <string>

// The process's network rights. The tool needs exactly three capabilities: CAP_NET_RAW (the raw socket of
// the node search), CAP_NET_ADMIN (removing a neighbour-cache entry) and CAP_NET_BIND_SERVICE (the BOOTP
// and TFTP ports 67 and 69). Tying a socket to an interface needs none of them. Only the rights helper
// (net/platform/helper) holds them; the window holds none and asks the helper (RightsHelper.h).

// Whether all three are in the permitted set. False when the set cannot be read.
bool permitsNetworkRights();

// Whether the process holds no capability at all: permitted, effective, inheritable and ambient empty.
bool holdsNoCapability();

// Whether the process runs with root's effective user id.
bool runsAsRoot();

// What settleProcessRights did, for the one line the program prints on stderr.
struct RightsOutcome {
    enum class Kind {
        unchanged,      // not root: the window holds nothing; the helper got its rights from its file
        droppedToUser,  // root on behalf of a user: now that user without any capability
        stayedRoot,     // root with no user to return to
        failed,         // root on behalf of a user, but the change failed: the process must not go on
    };
    Kind kind = Kind::unchanged;
    std::string message;  // one line without newline; empty when there is nothing to say
};

// Settles the rights once, before any thread exists, and starts the rights helper `helperProgram`
// ("" starts none). Effective root started through sudo (SUDO_UID, SUDO_GID) or pkexec (PKEXEC_UID)
// first starts the helper as the invoking user with the three capabilities, then becomes that user
// itself (real, effective and saved ids, that user's groups, HOME/USER/LOGNAME) holding none. Root
// without such a user stays root and starts no helper. Any other start gives up whatever capability
// the process was given and starts the helper, whose file carries the three.
RightsOutcome settleProcessRights(const std::string& helperProgram);

// Lets the process's own user trace it and read its /proc entries again, as for any program that user
// starts. Changing the user ids (the drop from root) leaves a process not dumpable, and the browser
// engine's sandbox, which writes the renderer's user-namespace map from this process, then cannot start.
// Only for a process that is no longer root or anything else (real, effective and saved ids alike) and
// holds no capability; false otherwise or when it fails.
bool becomeDumpableAsPlainUser();

// The rights helper's own start: an empty environment, not dumpable (no ptrace, no core, /proc entries
// root's), killed when the window ends, no new privileges, and no capability but the three, permitted
// only: none effective, inheritable or ambient. "" when all of that holds; otherwise why not, and the
// helper must serve nothing.
std::string confineToNetworkRights();

// One of the three, effective only while an EffectiveRight for it lives: the helper raises each around
// the one call that needs it and holds none at rest. A right that cannot be lowered again ends the
// process at once with lowerRightFailedExit.
enum class NetworkRight { raw, admin, bindService };
inline constexpr int lowerRightFailedExit = 3;

class EffectiveRight {
  public:
    explicit EffectiveRight(NetworkRight right);
    ~EffectiveRight();
    EffectiveRight(const EffectiveRight&) = delete;
    EffectiveRight& operator=(const EffectiveRight&) = delete;

  private:
    NetworkRight right;
};
