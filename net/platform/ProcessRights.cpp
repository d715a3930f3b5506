#include "net/platform/ProcessRights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

namespace {

constexpr cap_value_t networkRights[] = {CAP_NET_RAW, CAP_NET_ADMIN, CAP_NET_BIND_SERVICE};
constexpr const char* rightsText = "CAP_NET_RAW, CAP_NET_ADMIN and CAP_NET_BIND_SERVICE";

using CapHandle = std::unique_ptr<std::remove_pointer_t<cap_t>, int (*)(void*)>;

CapHandle capsOf(cap_t caps) { return CapHandle(caps, cap_free); }

struct InvokingUser {
    uid_t uid = 0;
    gid_t gid = 0;
    std::string name;
    std::string home;
};

std::optional<unsigned long> idFromEnvironment(const char* variable) {
    const char* text = std::getenv(variable);
    if (!text || !*text) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const unsigned long value = std::strtoul(text, &end, 10);
    if (errno != 0 || *end != '\0' || value > 0xFFFFFFFEul) return std::nullopt;
    return value;
}

// The user that sudo or pkexec ran us for; none for a root login or a root caller.
std::optional<InvokingUser> invokingUser() {
    std::optional<unsigned long> uid = idFromEnvironment("SUDO_UID");
    std::optional<unsigned long> gid = idFromEnvironment("SUDO_GID");
    if (!uid) {
        uid = idFromEnvironment("PKEXEC_UID");
        gid.reset();
    }
    if (!uid || *uid == 0) return std::nullopt;
    InvokingUser user;
    user.uid = static_cast<uid_t>(*uid);
    const passwd* entry = getpwuid(user.uid);
    user.gid = gid ? static_cast<gid_t>(*gid) : entry ? entry->pw_gid : user.uid;
    if (entry) {
        user.name = entry->pw_name;
        user.home = entry->pw_dir;
    }
    return user;
}

std::vector<gid_t> groupsOf(const InvokingUser& user) {
    std::vector<gid_t> groups{user.gid};
    if (user.name.empty()) return groups;
    int count = 32;
    for (int attempt = 0; attempt < 4; ++attempt) {
        groups.resize(static_cast<std::size_t>(count));
        int found = count;
        if (getgrouplist(user.name.c_str(), user.gid, groups.data(), &found) >= 0) {
            groups.resize(static_cast<std::size_t>(found));
            return groups;
        }
        count = found > count ? found : count * 2;
    }
    return {user.gid};
}

// Permitted and effective = the three, inheritable empty.
bool keepOnlyNetworkRights() {
    CapHandle caps = capsOf(cap_init());
    if (!caps) return false;
    const int count = static_cast<int>(std::size(networkRights));
    return cap_set_flag(caps.get(), CAP_PERMITTED, count, networkRights, CAP_SET) == 0 &&
           cap_set_flag(caps.get(), CAP_EFFECTIVE, count, networkRights, CAP_SET) == 0 &&
           cap_set_proc(caps.get()) == 0;
}

RightsOutcome failed(const std::string& step) {
    return {RightsOutcome::Kind::failed,
            "stelvane: cannot give up root (" + step + ": " + std::strerror(errno) + "); not starting"};
}

// The user's own environment, so that the toolkit writes its caches and settings to the user's home.
void adoptEnvironment(const InvokingUser& user) {
    if (!user.home.empty()) setenv("HOME", user.home.c_str(), 1);
    if (!user.name.empty()) {
        setenv("USER", user.name.c_str(), 1);
        setenv("LOGNAME", user.name.c_str(), 1);
    }
    // A runtime folder that belongs to root would be refused by the toolkit anyway.
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR")) {
        struct stat info {};
        if (stat(runtime, &info) != 0 || info.st_uid != user.uid) unsetenv("XDG_RUNTIME_DIR");
    }
}

RightsOutcome dropTo(const InvokingUser& user) {
    if (prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0) return failed("keep capabilities");
    const std::vector<gid_t> groups = groupsOf(user);
    if (setgroups(groups.size(), groups.data()) != 0) return failed("setgroups");
    if (setresgid(user.gid, user.gid, user.gid) != 0) return failed("setresgid");
    if (setresuid(user.uid, user.uid, user.uid) != 0) return failed("setresuid");
    // Changing the uid emptied the effective set; the permitted set kept everything root had.
    if (!keepOnlyNetworkRights()) return failed("capset");
    prctl(PR_SET_KEEPCAPS, 0L, 0L, 0L, 0L);
    uid_t real = 0, effective = 0, saved = 0;
    if (getresuid(&real, &effective, &saved) != 0 || real != user.uid || effective != user.uid ||
        saved != user.uid || !holdsNetworkRights()) {
        errno = EPERM;
        return failed("check");
    }
    adoptEnvironment(user);
    const std::string who = user.name.empty() ? "uid " + std::to_string(user.uid)
                                              : user.name + " (uid " + std::to_string(user.uid) + ")";
    return {RightsOutcome::Kind::droppedToUser,
            "stelvane: started as root for a user, now running as " + who + " with " + rightsText + " only"};
}

}  // namespace

bool holdsNetworkRights() {
    CapHandle caps = capsOf(cap_get_proc());
    if (!caps) return false;
    for (cap_value_t needed : networkRights) {
        cap_flag_value_t value = CAP_CLEAR;
        if (cap_get_flag(caps.get(), needed, CAP_EFFECTIVE, &value) != 0 || value != CAP_SET) return false;
    }
    return true;
}

bool clearInheritableRights() {
    CapHandle caps = capsOf(cap_get_proc());
    if (!caps) return false;
    bool ok = cap_clear_flag(caps.get(), CAP_INHERITABLE) == 0 && cap_set_proc(caps.get()) == 0;
    // Without the ambient clear a capability raised there would survive every exec.
    if (CAP_AMBIENT_SUPPORTED()) ok = cap_reset_ambient() == 0 && ok;
    return ok;
}

RightsOutcome settleProcessRights() {
    RightsOutcome outcome;
    if (geteuid() == 0) {
        if (const std::optional<InvokingUser> user = invokingUser()) {
            outcome = dropTo(*user);
            if (outcome.kind == RightsOutcome::Kind::failed) return outcome;
        } else {
            outcome = {RightsOutcome::Kind::stayedRoot,
                       "stelvane: running as root (no invoking user in SUDO_UID or PKEXEC_UID to return to)"};
        }
    }
    clearInheritableRights();
    return outcome;
}

bool runsAsRoot() { return geteuid() == 0; }
