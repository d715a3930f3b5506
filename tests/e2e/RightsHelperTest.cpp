// The rights helper across the test bed: what it grants, what it refuses, and that it ends with the
// window. Started here as root, it keeps exactly the three network capabilities.
#include <fcntl.h>
#include <grp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/platform/AdapterList.h"
#include "net/platform/MessageChannel.h"
#include "net/platform/NeighbourCache.h"
#include "net/platform/RightsHelper.h"
#include "net/platform/RightsRequest.h"
#include "net/platform/UdpSocket.h"
#include "tests/ProcessStatus.h"
#include "tests/e2e/NetnsTestBed.h"

namespace {

using namespace std::chrono_literals;

const std::string helperProgram = STELVANE_BINARY_DIR "/ui/stelvane-rights";

// The helper on a pair of the test's own, so that the test can send it any bytes at all.
class HelperUnderTest {
  public:
    HelperUnderTest() {
        Socket theirs;
        if (!openMessagePair(channel, theirs)) return;
        process = fork();
        if (process == 0) {
            dup2(theirs.get(), 3);
            close_range(4, ~0U, 0);
            char* const argv[] = {const_cast<char*>(helperProgram.c_str()), nullptr};
            char* const environment[] = {const_cast<char*>("CALLERS_VARIABLE=left over"), nullptr};
            execve(argv[0], argv, environment);
            _exit(127);
        }
        theirs.close();
        std::vector<std::uint8_t> hello;
        if (receiveMessage(channel.get(), hello, rightsMessageLimit, 10s) == MessageResult::message) {
            const auto reply = parseRightsReply(hello.data(), hello.size());
            ready = reply && reply->status == RightsStatus::done;
        }
    }
    ~HelperUnderTest() {
        channel.close();
        if (process > 0) waitpid(process, nullptr, 0);
    }

    // One message there and its reply back; nothing when no well-formed reply came.
    std::optional<RightsReply> exchange(const std::vector<std::uint8_t>& message, Socket* given = nullptr) {
        std::vector<std::uint8_t> answer;
        if (!sendMessage(channel.get(), message)) return std::nullopt;
        if (receiveMessage(channel.get(), answer, rightsMessageLimit, 10s, given) != MessageResult::message)
            return std::nullopt;
        return parseRightsReply(answer.data(), answer.size());
    }

    Socket channel;
    pid_t process = -1;
    bool ready = false;
};

std::string environmentOf(pid_t process) {
    std::ifstream in("/proc/" + std::to_string(process) + "/environ");
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int intOption(int socket, int option) {
    int value = -1;
    socklen_t length = sizeof value;
    getsockopt(socket, SOL_SOCKET, option, &value, &length);
    return value;
}

std::string tiedTo(int socket) {
    char name[IFNAMSIZ] = {};
    socklen_t length = sizeof name;
    getsockopt(socket, SOL_SOCKET, SO_BINDTODEVICE, name, &length);
    return name;
}

class RightsHelperTest : public NetnsTestBed {
  public:
    std::uint32_t host() { return ipv4FromText(bed().hostIp); }
    std::uint32_t sensor() { return ipv4FromText(bed().sensorIp); }
};

TEST_F(RightsHelperTest, HoldsExactlyTheThreeCapabilitiesNoEnvironmentAndIsNotDumpable) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    const auto status = statusOf(helper.process);
    EXPECT_EQ(status.at("CapPrm"), theThreeNetworkRights);
    EXPECT_EQ(status.at("CapEff"), theThreeNetworkRights);
    EXPECT_EQ(status.at("CapInh"), noCapability);
    EXPECT_EQ(status.at("CapAmb"), noCapability);
    EXPECT_EQ(status.at("NoNewPrivs"), "1");
    // What the caller put there is wiped (the window passes nothing anyway).
    EXPECT_EQ(environmentOf(helper.process).find_first_not_of('\0'), std::string::npos);
}

TEST_F(RightsHelperTest, HandsOverTheRawSocketTiedToTheAdapter) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    Socket raw;
    const auto reply =
        helper.exchange(encodeRightsRequest({RightsRequestKind::rawSocket, bed().hostIf}), &raw);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, RightsStatus::done) << reply->text;
    ASSERT_TRUE(raw.valid());
    EXPECT_EQ(intOption(raw.get(), SO_TYPE), SOCK_RAW);
    EXPECT_EQ(intOption(raw.get(), SO_PROTOCOL), IPPROTO_UDP);
    EXPECT_EQ(tiedTo(raw.get()), bed().hostIf);
    // The node search's large queue, beyond what an unprivileged socket may ask for.
    EXPECT_GE(intOption(raw.get(), SO_RCVBUF), 4 * 1024 * 1024);
}

TEST_F(RightsHelperTest, HandsOverTheBootpAndTftpPortsBoundAsTheServersBindThem) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    for (std::uint16_t port : {67, 69}) {
        Socket server;
        const auto reply = helper.exchange(
            encodeRightsRequest({RightsRequestKind::serverSocket, bed().hostIf, 0, port}), &server);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, RightsStatus::done) << reply->text;
        ASSERT_TRUE(server.valid());
        EXPECT_EQ(intOption(server.get(), SO_TYPE), SOCK_DGRAM);
        EXPECT_EQ(intOption(server.get(), SO_REUSEADDR), 0);
        EXPECT_EQ(tiedTo(server.get()), bed().hostIf);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        ASSERT_EQ(getsockname(server.get(), reinterpret_cast<sockaddr*>(&local), &length), 0);
        EXPECT_EQ(ntohs(local.sin_port), port);
        EXPECT_EQ(local.sin_addr.s_addr, 0u);
    }
}

TEST_F(RightsHelperTest, RemovesTheNeighbourEntryOfAnAddressTheAdapterHolds) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    const auto reply =
        helper.exchange(encodeRightsRequest({RightsRequestKind::removeNeighbour, bed().hostIf, host()}));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, RightsStatus::done) << reply->text;
    // Linux keeps no neighbour entry for a local address.
    EXPECT_TRUE(reply->error == ENOENT || reply->error == ENXIO) << reply->error;
}

// One request the helper must refuse: a well-formed one that fails a check, or bytes made from a
// well-formed one that are no request at all.
enum class Address { none, host, sensor };
enum class Mangling { none, unknownKind, oneByteMore, oneByteLess, zeroInName, garbage, empty, overlong };

struct Refusal {
    const char* name;
    RightsRequestKind kind;
    const char* adapter;  // "" stands for the bed's host adapter
    Address address;
    std::uint16_t port;
    Mangling mangling;
    int error;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RightsHelperRefusal : public RightsHelperTest, public ::testing::WithParamInterface<Refusal> {
  protected:
    std::vector<std::uint8_t> message(const Refusal& refusal) {
        const std::string adapter = *refusal.adapter ? refusal.adapter : bed().hostIf;
        const std::uint32_t address = refusal.address == Address::host     ? host()
                                      : refusal.address == Address::sensor ? sensor()
                                                                           : 0;
        std::vector<std::uint8_t> bytes = encodeRightsRequest({refusal.kind, adapter, address, refusal.port});
        switch (refusal.mangling) {
            case Mangling::none:
                break;
            case Mangling::unknownKind:
                bytes[0] = 9;
                break;
            case Mangling::oneByteMore:
                bytes.push_back(0);
                break;
            case Mangling::oneByteLess:
                bytes.pop_back();
                break;
            case Mangling::zeroInName:
                bytes[3] = 0;
                break;
            case Mangling::garbage:
                bytes = {0xde, 0xad, 0xbe, 0xef, 0x00, 0xff, 0x13, 0x37};
                break;
            case Mangling::empty:
                bytes.clear();
                break;
            case Mangling::overlong:
                bytes.resize(4000, 1);
                break;
        }
        return bytes;
    }
};

TEST_P(RightsHelperRefusal, RefusesWithATextAndServesOn) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    Socket given;
    const auto reply = helper.exchange(message(GetParam()), &given);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, RightsStatus::refused);
    EXPECT_EQ(reply->error, GetParam().error);
    EXPECT_FALSE(reply->text.empty());
    EXPECT_FALSE(given.valid());
    // One refusal ends nothing: the next good request is served.
    Socket raw;
    const auto next =
        helper.exchange(encodeRightsRequest({RightsRequestKind::rawSocket, bed().hostIf}), &raw);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, RightsStatus::done);
    EXPECT_TRUE(raw.valid());
}

constexpr auto raw = RightsRequestKind::rawSocket;
constexpr auto neighbour = RightsRequestKind::removeNeighbour;
constexpr auto server = RightsRequestKind::serverSocket;

INSTANTIATE_TEST_SUITE_P(
    Requests, RightsHelperRefusal,
    ::testing::Values(
        Refusal{"port80", server, "", Address::none, 80, Mangling::none, EACCES},
        Refusal{"port68", server, "", Address::none, 68, Mangling::none, EACCES},
        Refusal{"rawOnAMissingAdapter", raw, "stvnosuch0", Address::none, 0, Mangling::none, ENODEV},
        Refusal{"port69OnAMissingAdapter", server, "stvnosuch0", Address::none, 69, Mangling::none, ENODEV},
        Refusal{"neighbourOfAnAddressTheAdapterDoesNotHold", neighbour, "", Address::sensor, 0,
                Mangling::none, EADDRNOTAVAIL},
        Refusal{"neighbourOfAnAddressAnotherAdapterHolds", neighbour, "lo", Address::host, 0, Mangling::none,
                EADDRNOTAVAIL},
        Refusal{"bindToAnAddressTheAdapterDoesNotHold", server, "", Address::sensor, 69, Mangling::none,
                EADDRNOTAVAIL},
        Refusal{"unknownRequest", raw, "", Address::none, 0, Mangling::unknownKind, EINVAL},
        Refusal{"garbage", raw, "", Address::none, 0, Mangling::garbage, EINVAL},
        Refusal{"emptyMessage", raw, "", Address::none, 0, Mangling::empty, EINVAL},
        Refusal{"oneByteTooMany", raw, "", Address::none, 0, Mangling::oneByteMore, EINVAL},
        Refusal{"cutShort", server, "", Address::none, 69, Mangling::oneByteLess, EINVAL},
        Refusal{"nameTooLongForAnAdapter", raw, "abcdefghijklmnop", Address::none, 0, Mangling::none, EINVAL},
        Refusal{"nameWithAZeroByte", raw, "", Address::none, 0, Mangling::zeroInName, EINVAL},
        Refusal{"overlongMessage", raw, "", Address::none, 0, Mangling::overlong, EINVAL}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return std::string(info.param.name); });

TEST_F(RightsHelperTest, EndsWhenTheWindowsEndCloses) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    helper.channel.close();
    EXPECT_TRUE(endsWithin(helper.process, 10s));
}

// A window killed outright: its end of the pair goes with it, and the helper ends too.
TEST_F(RightsHelperTest, EndsWhenTheWindowIsKilled) {
    int pipeEnds[2];
    ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
    const pid_t window = fork();
    if (window == 0) {
        std::string why;
        const pid_t helper = startRightsHelper(helperProgram, nullptr, why) ? rightsHelperProcess() : -1;
        (void)!write(pipeEnds[1], &helper, sizeof helper);
        for (;;) pause();
    }
    close(pipeEnds[1]);
    pid_t helper = -1;
    ASSERT_EQ(read(pipeEnds[0], &helper, sizeof helper), static_cast<ssize_t>(sizeof helper));
    close(pipeEnds[0]);
    ASSERT_GT(helper, 0);
    kill(window, SIGKILL);
    waitpid(window, nullptr, 0);
    EXPECT_TRUE(endsWithin(helper, 10s)) << "the helper outlived the killed window";
}

// The platform's own calls through the helper, from a process without any capability: they work as
// root's do, and a refusal comes back as the error number and a text.
TEST_F(RightsHelperTest, PlatformCallsGoThroughTheHelperWithoutCapabilities) {
    const pid_t child = fork();
    if (child == 0) {
        std::string why;
        if (!startRightsHelper(helperProgram, nullptr, why)) _exit(10);
        const gid_t nogroup = 65534;
        if (setgroups(1, &nogroup) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(11);
        Socket raw = openRawUdpSocket();
        if (!raw.valid() || !tieToInterface(raw.get(), bed().hostIf) ||
            intOption(raw.get(), SO_TYPE) != SOCK_RAW)
            _exit(12);
        UdpSocket server;
        if (!server.bindToDevice(bed().hostIf) || !server.bind(UdpEndpoint{0, 69}) ||
            server.localPort() != 69)
            _exit(13);
        UdpSocket unprivileged;
        if (!unprivileged.bindToDevice(bed().hostIf) || unprivileged.bind(UdpEndpoint{0, 80}) ||
            errno != EACCES)
            _exit(14);
        const int index = interfaceIndexOf(bed().hostIf);
        const int removed = deleteNeighbourEntry(index, ipv4FromText(bed().hostIp));
        if (removed != ENOENT && removed != ENXIO) _exit(15);
        if (deleteNeighbourEntry(index, ipv4FromText(bed().sensorIp)) != EADDRNOTAVAIL) _exit(16);
        if (lastRightsHelperRefusal().find("does not hold") == std::string::npos) _exit(17);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
