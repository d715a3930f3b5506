/*
 * True when the process runs as root or a rights helper serves it.
 */
#include "ui/UserRights.h"

#include "net/Platform.h"

bool isUserAdmin() { return runsAsRoot() || rightsHelperServing(); }
