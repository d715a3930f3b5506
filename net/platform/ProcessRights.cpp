#include "net/platform/ProcessRights.h"

#include <grp.h>
#include <pwd.h>
#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <vector>

#include "net/platform/RightsHelper.h"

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

// Exactly `rights` permitted, and effective too when `effective`; nothing else.
bool setCapabilities(const cap_value_t* rights, int count, bool effective = true) {
    CapHandle caps = capsOf(cap_init());
    if (!caps) return false;
    if (count > 0 && (cap_set_flag(caps.get(), CAP_PERMITTED, count, rights, CAP_SET) != 0 ||
                      (effective && cap_set_flag(caps.get(), CAP_EFFECTIVE, count, rights, CAP_SET) != 0)))
        return false;
    bool ok = cap_set_proc(caps.get()) == 0;
    // Without the ambient clear a capability raised there would survive every exec.
    if (CAP_AMBIENT_SUPPORTED()) ok = cap_reset_ambient() == 0 && ok;
    return ok;
}

bool clearInheritableRights() {
    CapHandle caps = capsOf(cap_get_proc());
    if (!caps) return false;
    bool ok = cap_clear_flag(caps.get(), CAP_INHERITABLE) == 0 && cap_set_proc(caps.get()) == 0;
    if (CAP_AMBIENT_SUPPORTED()) ok = cap_reset_ambient() == 0 && ok;
    return ok;
}

bool dropEveryCapability() { return setCapabilities(nullptr, 0) && holdsNoCapability(); }

std::string whoIs(const InvokingUser& user) {
    return user.name.empty() ? "uid " + std::to_string(user.uid)
                             : user.name + " (uid " + std::to_string(user.uid) + ")";
}

// What the technician reads when the helper is missing: the search and the update will refuse.
std::string helperLine(bool started, const std::string& why) {
    return started ? std::string("the rights helper holds ") + rightsText
                   : "the rights helper did not start: " + why +
                         "; the node search and the firmware update will refuse";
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

RightsOutcome dropTo(const InvokingUser& user, const std::string& helperProgram) {
    const std::vector<gid_t> groups = groupsOf(user);
    bool helperStarted = false;
    std::string why = "none named";
    if (!helperProgram.empty()) {
        const HelperUser helperUser{user.uid, user.gid, groups};
        helperStarted = startRightsHelper(helperProgram, &helperUser, why);
    }
    if (setgroups(groups.size(), groups.data()) != 0) return failed("setgroups");
    if (setresgid(user.gid, user.gid, user.gid) != 0) return failed("setresgid");
    // Leaving uid 0 without PR_SET_KEEPCAPS empties the permitted and effective sets.
    if (setresuid(user.uid, user.uid, user.uid) != 0) return failed("setresuid");
    uid_t real = 0, effective = 0, saved = 0;
    if (!dropEveryCapability() || getresuid(&real, &effective, &saved) != 0 || real != user.uid ||
        effective != user.uid || saved != user.uid) {
        errno = EPERM;
        return failed("check");
    }
    adoptEnvironment(user);
    return {RightsOutcome::Kind::droppedToUser, "stelvane: started as root for a user, now running as " +
                                                    whoIs(user) + " without any capability; " +
                                                    helperLine(helperStarted, why)};
}

}  // namespace

bool permitsNetworkRights() {
    CapHandle caps = capsOf(cap_get_proc());
    if (!caps) return false;
    for (cap_value_t needed : networkRights) {
        cap_flag_value_t value = CAP_CLEAR;
        if (cap_get_flag(caps.get(), needed, CAP_PERMITTED, &value) != 0 || value != CAP_SET) return false;
    }
    return true;
}

bool holdsNoCapability() {
    CapHandle caps = capsOf(cap_get_proc());
    CapHandle none = capsOf(cap_init());
    if (!caps || !none || cap_compare(caps.get(), none.get()) != 0) return false;
    if (!CAP_AMBIENT_SUPPORTED()) return true;
    for (cap_value_t right = 0; right <= CAP_LAST_CAP; ++right)
        if (cap_get_ambient(right) > 0) return false;
    return true;
}

RightsOutcome settleProcessRights(const std::string& helperProgram) {
    if (geteuid() == 0) {
        if (const std::optional<InvokingUser> user = invokingUser()) return dropTo(*user, helperProgram);
        // Nothing inheritable or ambient, so that what root starts (the web engine's helpers) gets
        // no capability through these sets.
        clearInheritableRights();
        return {RightsOutcome::Kind::stayedRoot,
                "stelvane: running as root (no invoking user in SUDO_UID or PKEXEC_UID to return to)"};
    }
    // Capabilities that came with the program file or from the caller have no business in the window.
    if (!dropEveryCapability()) {
        errno = EPERM;
        return failed("drop capabilities");
    }
    if (helperProgram.empty()) return {};
    std::string why;
    if (startRightsHelper(helperProgram, nullptr, why)) return {};
    return {RightsOutcome::Kind::unchanged, "stelvane: " + helperLine(false, why)};
}

std::string confineToNetworkRights() {
    // Wiped, not only forgotten: the strings stay readable in /proc/<pid>/environ otherwise.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry)
        std::memset(*entry, 0, std::strlen(*entry));
    clearenv();
    // End of file on the window's line ends the helper too; the parent-death signal also covers a window
    // that is killed while the helper waits for nothing.
    const struct {
        int option;
        unsigned long value;
        const char* name;
    } settings[] = {{PR_SET_DUMPABLE, 0, "PR_SET_DUMPABLE"},
                    {PR_SET_PDEATHSIG, static_cast<unsigned long>(SIGKILL), "PR_SET_PDEATHSIG"},
                    {PR_SET_NO_NEW_PRIVS, 1, "PR_SET_NO_NEW_PRIVS"}};
    for (const auto& setting : settings)
        if (prctl(setting.option, setting.value, 0L, 0L, 0L) != 0)
            return std::string("it cannot confine itself (prctl ") + setting.name + ": " +
                   std::strerror(errno) + ")";
    // Only what is permitted can be kept; permitsNetworkRights then tells whether that was all three.
    // None stays effective: each is raised around the one call that needs it (EffectiveRight).
    CapHandle caps = capsOf(cap_get_proc());
    std::vector<cap_value_t> kept;
    for (cap_value_t right : networkRights) {
        cap_flag_value_t value = CAP_CLEAR;
        if (caps && cap_get_flag(caps.get(), right, CAP_PERMITTED, &value) == 0 && value == CAP_SET)
            kept.push_back(right);
    }
    if (setCapabilities(kept.data(), static_cast<int>(kept.size()), false) && permitsNetworkRights())
        return {};
    return std::string("it does not hold ") + rightsText + " (setcap on its file, or start through sudo)";
}

namespace {

// Sets one of the three in or out of the effective set; false when that failed.
bool setEffective(NetworkRight right, cap_flag_value_t value) {
    const cap_value_t capability = networkRights[static_cast<int>(right)];
    CapHandle caps = capsOf(cap_get_proc());
    return caps && cap_set_flag(caps.get(), CAP_EFFECTIVE, 1, &capability, value) == 0 &&
           cap_set_proc(caps.get()) == 0;
}

}  // namespace

EffectiveRight::EffectiveRight(NetworkRight right) : right(right) {
    // A right that is not permitted stays out, and the call that needs it fails as it would without.
    const int saved = errno;
    setEffective(right, CAP_SET);
    errno = saved;
}

EffectiveRight::~EffectiveRight() {
    // The call's errno is what its caller reads.
    const int saved = errno;
    if (!setEffective(right, CAP_CLEAR)) {
        // Holding more than it says is worse than serving nothing: the process ends here, and its window
        // finds it gone.
        static const char line[] = "stelvane-rights: a capability cannot be lowered again; ending\n";
        (void)!::write(STDERR_FILENO, line, sizeof line - 1);
        ::_exit(lowerRightFailedExit);
    }
    errno = saved;
}

bool becomeDumpableAsPlainUser() {
    uid_t real = 0, effective = 0, saved = 0;
    gid_t realGroup = 0, effectiveGroup = 0, savedGroup = 0;
    if (getresuid(&real, &effective, &saved) != 0 || getresgid(&realGroup, &effectiveGroup, &savedGroup) != 0)
        return false;
    if (effective == 0 || real != effective || saved != effective || realGroup != effectiveGroup ||
        savedGroup != effectiveGroup || !holdsNoCapability())
        return false;
    return prctl(PR_SET_DUMPABLE, 1L, 0L, 0L, 0L) == 0 && prctl(PR_GET_DUMPABLE, 0L, 0L, 0L, 0L) == 1;
}

bool runsAsRoot() { return geteuid() == 0; }
