#include "ui/UserRights.h"

#include <unistd.h>

#include "net/platform/ProcessRights.h"

bool isUserAdmin() { return geteuid() == 0 || holdsNetworkRights(); }
