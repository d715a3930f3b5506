#include "net/platform/RightsHelper.h"

#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <utility>

#include "net/platform/MessageChannel.h"

namespace {

// Replies come within microseconds; this only bounds a helper that hangs.
constexpr auto replyBound = std::chrono::seconds(5);
constexpr int helperChannel = 3;
constexpr unsigned networkRightsMask = 1u << CAP_NET_RAW | 1u << CAP_NET_ADMIN | 1u << CAP_NET_BIND_SERVICE;

// How the forked child ends when it cannot become the helper.
constexpr int handOverFailedExit = 126;  // the user's ids or the three rights could not be set
constexpr int notPermittedExit = 125;    // the system refused this account the helper's file
constexpr int execFailedExit = 127;

struct Connection {
    std::mutex lock;
    Socket channel;
    pid_t process = -1;
    std::string lastRefusal;
    std::string startFailure;
};

Connection& connection() {
    static Connection instance;
    return instance;
}

// In the forked child of a root start: become `user` with the three rights permitted, inheritable and
// ambient, so that they survive the exec of a helper file that carries none. System calls only: the
// parent may have threads.
bool handOverRights(const HelperUser& user) {
    if (::prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0) return false;
    if (::setgroups(user.groups.size(), user.groups.data()) != 0) return false;
    if (::setresgid(user.gid, user.gid, user.gid) != 0 || ::setresuid(user.uid, user.uid, user.uid) != 0)
        return false;
    __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
    data[0].effective = data[0].permitted = data[0].inheritable = networkRightsMask;
    if (::syscall(SYS_capset, &header, data) != 0) return false;
    for (int right : {CAP_NET_RAW, CAP_NET_ADMIN, CAP_NET_BIND_SERVICE}) {
        if (::prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_RAISE, static_cast<unsigned long>(right), 0L, 0L) != 0)
            return false;
    }
    return true;
}

[[noreturn]] void execHelper(const std::string& program, int end, const HelperUser* user) {
    if (user != nullptr && !handOverRights(*user)) ::_exit(handOverFailedExit);
    // dup2 onto itself would leave close-on-exec set.
    if (end == helperChannel ? ::fcntl(end, F_SETFD, 0) != 0 : ::dup2(end, helperChannel) != helperChannel)
        ::_exit(handOverFailedExit);
    ::close_range(helperChannel + 1, ~0U, 0);
    char* const argv[] = {const_cast<char*>(program.c_str()), nullptr};
    char* const environment[] = {nullptr};
    ::execve(program.c_str(), argv, environment);
    ::_exit(errno == EACCES || errno == EPERM ? notPermittedExit : execFailedExit);
}

// The child's exit status, -1 when it did not exit by itself.
int reap(pid_t process) {
    int status = 0;
    while (::waitpid(process, &status, 0) < 0) {
        if (errno != EINTR) return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Why the account may not start the helper, and what to do. An installed helper is root:stelvane 0750:
// an account outside the group joins it.
std::string notPermittedToRun(const std::string& program, uid_t account) {
    const std::string refused = "this account may not run " + program;
    struct stat file {};
    const group* owners =
        ::stat(program.c_str(), &file) == 0 && (file.st_mode & S_IXGRP) != 0 && file.st_gid != 0
            ? ::getgrgid(file.st_gid)
            : nullptr;
    if (owners == nullptr) return refused + " (permission denied)";
    const passwd* user = ::getpwuid(account);
    const std::string group = owners->gr_name;
    return refused + ", which only members of the group " + group +
           " may run: join it with \"sudo usermod -aG " + group + " " +
           (user != nullptr ? user->pw_name : "USER") + "\", then log in again";
}

}  // namespace

std::string rightsHelperBesideProgram() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string() : (program.parent_path() / "stelvane-rights").string();
}

bool startRightsHelper(const std::string& program, const HelperUser* user, std::string& why) {
    Connection& state = connection();
    std::lock_guard guard(state.lock);
    Socket ours, theirs;
    if (!openMessagePair(ours, theirs)) {
        why = state.startFailure = std::string("no socket pair: ") + std::strerror(errno);
        return false;
    }
    const pid_t child = ::fork();
    if (child < 0) {
        why = state.startFailure = std::string("fork: ") + std::strerror(errno);
        return false;
    }
    if (child == 0) execHelper(program, theirs.get(), user);
    theirs.close();

    std::vector<std::uint8_t> message;
    const MessageResult result = receiveMessage(ours.get(), message, rightsMessageLimit, replyBound);
    const std::optional<RightsReply> hello =
        result == MessageResult::message ? parseRightsReply(message.data(), message.size()) : std::nullopt;
    if (!hello || hello->status != RightsStatus::done) {
        ours.close();
        // A child that has ended keeps its exit status through the kill.
        ::kill(child, SIGKILL);
        const int status = reap(child);
        why = hello ? hello->text
              : status == notPermittedExit
                  ? notPermittedToRun(program, user != nullptr ? user->uid : ::getuid())
                  : program + " did not start";
        state.startFailure = why;
        return false;
    }
    state.channel = std::move(ours);
    state.process = child;
    state.startFailure.clear();
    return true;
}

bool rightsHelperServing() {
    Connection& state = connection();
    std::lock_guard guard(state.lock);
    return state.channel.valid() && !peerClosed(state.channel.get());
}

pid_t rightsHelperProcess() {
    Connection& state = connection();
    std::lock_guard guard(state.lock);
    return state.process;
}

void stopRightsHelper() {
    Connection& state = connection();
    std::lock_guard guard(state.lock);
    state.channel.close();
    if (state.process > 0) reap(state.process);
    state.process = -1;
}

RightsReply askRightsHelper(const RightsRequest& request, Socket* descriptor) {
    Connection& state = connection();
    std::lock_guard guard(state.lock);
    RightsReply reply{RightsStatus::failed, EPIPE, "the rights helper is not running"};
    std::vector<std::uint8_t> message;
    const bool sent = state.channel.valid() && sendMessage(state.channel.get(), encodeRightsRequest(request));
    const MessageResult result =
        sent ? receiveMessage(state.channel.get(), message, rightsMessageLimit, replyBound, descriptor)
             : MessageResult::ended;
    std::optional<RightsReply> answer;
    if (result == MessageResult::message) answer = parseRightsReply(message.data(), message.size());
    if (answer) {
        reply = *answer;
    } else {
        if (result == MessageResult::message)
            reply = {RightsStatus::failed, EPROTO, "the rights helper's reply could not be read"};
        else if (result == MessageResult::timedOut)
            reply = {RightsStatus::failed, ETIMEDOUT, "the rights helper did not answer"};
        // Whatever the helper is doing, it no longer answers in turn: a late reply must not be taken for
        // the answer to the next request.
        state.channel.close();
    }
    return reply;
}

bool takeSocketFromHelper(int socket, const RightsRequest& request) {
    Socket given;
    const RightsReply reply = askRightsHelper(request, &given);
    if (reply.status != RightsStatus::done || !given.valid()) {
        // Without this socket the search or the update cannot go on: the window says why.
        if (reply.status != RightsStatus::done) {
            Connection& state = connection();
            std::lock_guard guard(state.lock);
            state.lastRefusal = reply.text;
        }
        errno = reply.error != 0 ? reply.error : EPERM;
        return false;
    }
    const int flags = ::fcntl(socket, F_GETFL, 0);
    int broadcast = 0;
    socklen_t length = sizeof broadcast;
    if (flags >= 0) ::fcntl(given.get(), F_SETFL, flags);
    if (::getsockopt(socket, SOL_SOCKET, SO_BROADCAST, &broadcast, &length) == 0 && broadcast != 0)
        ::setsockopt(given.get(), SOL_SOCKET, SO_BROADCAST, &broadcast, sizeof broadcast);
    // The caller's Socket keeps its number and closes the helper's socket in the end.
    return ::dup3(given.get(), socket, O_CLOEXEC) == socket;
}

std::string rightsHelperStartFailure() {
    Connection& state = connection();
    std::lock_guard guard(state.lock);
    return state.startFailure;
}

std::string takeRightsHelperRefusal() {
    Connection& state = connection();
    std::lock_guard guard(state.lock);
    return std::exchange(state.lastRefusal, std::string());
}
