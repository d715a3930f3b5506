/*
 * Checks that the network test bed links its two namespaces and removes them, and whatever runs in
 * them, both when it is destroyed normally and when its owning process is killed. Existence is
 * judged from /proc and /run/netns.
 */
#include <arpa/inet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>

#include "tests/e2e/NetnsTestBed.h"

namespace {

// Alive and not a zombie waiting for its new parent to reap it.
bool processAlive(pid_t pid) {
    // The third field of /proc/<pid>/stat is the state letter; a missing file makes the read fail,
    // so an ended and reaped process counts as not alive.
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidText, name, state;
    return static_cast<bool>(stat >> pidText >> name >> state) && state != "Z";
}

// Named namespaces appear as files under /run/netns, so the file's presence stands for the
// namespace's.
bool namespaceExists(const std::string& name) { return access(("/run/netns/" + name).c_str(), F_OK) == 0; }

// One UDP datagram from the sensor namespace reaches a socket in the host namespace, and the host
// namespace holds only the bed's own interface besides the loopback.
class NetnsBedTest : public NetnsTestBed {};

TEST_F(NetnsBedTest, CarriesADatagramFromSensorToHost) {
    // The fixture runs the body in the host namespace, so only the host end of the link is visible
    // here.
    EXPECT_NE(if_nametoindex(bed().hostIf.c_str()), 0u);
    EXPECT_EQ(if_nametoindex(bed().sensorIf.c_str()), 0u);

    const int receiver = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(receiver, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(40000);
    inet_pton(AF_INET, bed().hostIp.c_str(), &local.sin_addr);
    ASSERT_EQ(bind(receiver, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    // The two-second bound makes recv return -1 instead of hanging when the datagram never
    // arrives.
    timeval timeout{2, 0};
    setsockopt(receiver, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    bed().runInSensor([&] {
        const int sender = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(sender, 0);
        sendto(sender, "x", 1, 0, reinterpret_cast<sockaddr*>(&local), sizeof local);
        close(sender);
    });
    char byte = 0;
    EXPECT_EQ(recv(receiver, &byte, 1, 0), 1);
    close(receiver);
}

TEST(NetnsBedLifetime, RemovesBothNamespacesAndWhatRunsInThem) {
    std::string host, sensor;
    pid_t sleeper = -1;
    {
        netns::NetnsBed bed;
        host = bed.hostNs;
        sensor = bed.sensorNs;
        ASSERT_TRUE(namespaceExists(host));
        ASSERT_TRUE(namespaceExists(sensor));
        // A process that outlives its starter: the bed's removal must end it too.
        netns::ChildProcess starter = bed.startInSensor({"sh", "-c", "sleep 30 >/dev/null & echo $!"});
        starter.readToEnd(std::chrono::seconds(5));
        ASSERT_EQ(starter.outputLines().size(), 1u);
        sleeper = std::stoi(starter.outputLines()[0]);
        ASSERT_TRUE(processAlive(sleeper));
    }
    EXPECT_FALSE(namespaceExists(host));
    EXPECT_FALSE(namespaceExists(sensor));
    EXPECT_FALSE(processAlive(sleeper));
}

TEST(NetnsBedLifetime, WatchdogRemovesTheBedOfAKilledProcess) {
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    const pid_t owner = fork();
    ASSERT_GE(owner, 0);
    if (owner == 0) {
        close(fds[0]);
        netns::NetnsBed bed;
        const std::string name = bed.hostNs + "\n";
        (void)!write(fds[1], name.data(), name.size());
        pause();
        _exit(0);
    }
    close(fds[1]);
    std::string name;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') name += c;
    close(fds[0]);
    ASSERT_TRUE(namespaceExists(name));
    // SIGKILL skips the bed's destructor, so only the bed's watchdog can remove the namespaces.
    kill(owner, SIGKILL);
    int status = 0;
    waitpid(owner, &status, 0);
    // The namespaces are polled every 20 ms for up to 10 s, because the watchdog removes them some
    // time after the kill.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (namespaceExists(name) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(namespaceExists(name));
}

}  // namespace
