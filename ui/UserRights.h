#pragma once

// Whether the process may do what the network operations need: effective root, or a rights helper
// that serves it and holds CAP_NET_RAW, CAP_NET_ADMIN and CAP_NET_BIND_SERVICE (it said so when it
// started, and its end of the pair is still open). The window itself never holds a capability.
bool isUserAdmin();
