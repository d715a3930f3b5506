#include "ui/UserRights.h"

#include <sys/capability.h>
#include <unistd.h>

#include <memory>

bool isUserAdmin() {
    if (geteuid() == 0) return true;
    std::unique_ptr<std::remove_pointer_t<cap_t>, int (*)(void*)> caps(cap_get_proc(), cap_free);
    if (!caps) return false;
    for (cap_value_t needed : {CAP_NET_RAW, CAP_NET_ADMIN, CAP_NET_BIND_SERVICE}) {
        cap_flag_value_t value = CAP_CLEAR;
        if (cap_get_flag(caps.get(), needed, CAP_EFFECTIVE, &value) != 0 || value != CAP_SET) return false;
    }
    return true;
}
