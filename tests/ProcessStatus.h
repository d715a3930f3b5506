#pragma once

// What the kernel reports about a process, for the tests of its rights: the "Name: value" lines of
// /proc/<pid>/status (or of a copy of them), and whether a process ends within a bound.

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <string>

// The fields of a status text, each value without its leading white space.
inline std::map<std::string, std::string> statusFields(const std::string& path) {
    std::ifstream in(path);
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string value = line.substr(colon + 1);
        value.erase(0, value.find_first_not_of(" \t"));
        fields[line.substr(0, colon)] = value;
    }
    return fields;
}

inline std::map<std::string, std::string> statusOf(pid_t process) {
    return statusFields("/proc/" + std::to_string(process) + "/status");
}

// Capability sets as the status text spells them.
constexpr const char* noCapability = "0000000000000000";
constexpr const char* theThreeNetworkRights = "0000000000003400";  // NET_BIND_SERVICE, NET_ADMIN, NET_RAW

// Waits on the process's end (a process descriptor, no polling of its state); true when it ended
// within `limit` or was gone already. Works for processes that are not the caller's children.
inline bool endsWithin(pid_t process, std::chrono::milliseconds limit) {
    const int handle = static_cast<int>(::syscall(SYS_pidfd_open, process, 0));
    if (handle < 0) return errno == ESRCH;
    pollfd entry{handle, POLLIN, 0};
    const bool ended = ::poll(&entry, 1, static_cast<int>(limit.count())) == 1;
    ::close(handle);
    return ended;
}
