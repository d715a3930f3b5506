#pragma once

// Whether the process may do what the network operations need: effective root, or CAP_NET_RAW,
// CAP_NET_ADMIN and CAP_NET_BIND_SERVICE all in its effective set (file capabilities of the program, or
// kept when a root start gave up root). False when the rights cannot be read.
bool isUserAdmin();
