// The rights helper across the test bed: what it grants, what it refuses, and that it ends with the
// window. Started here as root, it keeps exactly the three network capabilities.
#include <fcntl.h>
#include <grp.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "net/ArpCache.h"
#include "net/platform/AdapterList.h"
#include "net/platform/MessageChannel.h"
#include "net/platform/NeighbourCache.h"
#include "net/platform/ProcessRights.h"
#include "net/platform/RightsHelper.h"
#include "net/platform/RightsRequest.h"
#include "net/platform/UdpSocket.h"
#include "tests/ProcessStatus.h"
#include "tests/e2e/NetnsTestBed.h"

namespace {

using namespace std::chrono_literals;

const std::string helperProgram = STELVANE_BINARY_DIR "/ui/stelvane-rights";

// The helper on a pair of the test's own, so that the test can send it any bytes at all. `beforeExec`
// runs in the child just before the helper's file is started (system calls only).
class HelperUnderTest {
  public:
    explicit HelperUnderTest(void (*beforeExec)() = nullptr) {
        Socket theirs;
        if (!openMessagePair(channel, theirs)) return;
        process = fork();
        if (process == 0) {
            if (beforeExec) beforeExec();
            dup2(theirs.get(), 3);
            close_range(4, ~0U, 0);
            char* const argv[] = {const_cast<char*>(helperProgram.c_str()), nullptr};
            char* const environment[] = {const_cast<char*>("CALLERS_VARIABLE=left over"), nullptr};
            execve(argv[0], argv, environment);
            _exit(127);
        }
        theirs.close();
        std::vector<std::uint8_t> message;
        if (receiveMessage(channel.get(), message, rightsMessageLimit, 10s) == MessageResult::message) {
            hello = parseRightsReply(message.data(), message.size());
            ready = hello && hello->status == RightsStatus::done;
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
    std::optional<RightsReply> hello;  // what it said when it started
    bool ready = false;
};

// From here on the system call `number` fails with EPERM, when its first argument is `argument` (any
// first argument: std::nullopt); every other call goes on. Needs no new privileges or CAP_SYS_ADMIN.
bool failSystemCall(long number, std::optional<unsigned> argument) {
    const auto load = [](std::size_t offset) {
        return sock_filter BPF_STMT(BPF_LD | BPF_W | BPF_ABS, static_cast<std::uint32_t>(offset));
    };
    const std::uint32_t refuse = SECCOMP_RET_ERRNO | EPERM;
    const sock_filter program[] = {
        load(offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, static_cast<std::uint32_t>(number), 0, 3),
        load(offsetof(seccomp_data, args[0])),  // its low half on this little-endian machine
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, argument.value_or(0), 0,
                 static_cast<std::uint8_t>(argument ? 1 : 0)),
        BPF_STMT(BPF_RET | BPF_K, refuse),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
    };
    const sock_fprog filter{static_cast<unsigned short>(sizeof program / sizeof program[0]),
                            const_cast<sock_filter*>(program)};
    return syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &filter) == 0;
}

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

    // The raw socket on the bed's host adapter as the helper hands it over; invalid when it did not.
    Socket rawSocketFrom(HelperUnderTest& helper) {
        Socket raw;
        const auto reply =
            helper.exchange(encodeRightsRequest({RightsRequestKind::rawSocket, bed().hostIf}), &raw);
        EXPECT_TRUE(reply && reply->status == RightsStatus::done) << (reply ? reply->text : "no reply");
        return raw;
    }
};

// The three stay permitted, none effective: the helper raises each only around the call that needs it.
TEST_F(RightsHelperTest, PermitsExactlyTheThreeCapabilitiesNoneEffectiveAtRestNoEnvironment) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    const auto expectAtRest = [&] {
        const auto status = statusOf(helper.process);
        EXPECT_EQ(status.at("CapPrm"), theThreeNetworkRights);
        EXPECT_EQ(status.at("CapEff"), noCapability);
        EXPECT_EQ(status.at("CapInh"), noCapability);
        EXPECT_EQ(status.at("CapAmb"), noCapability);
        EXPECT_EQ(status.at("NoNewPrivs"), "1");
    };
    expectAtRest();
    // Each right used once (the raw socket, the neighbour removal, a port below 1024): none stays raised.
    Socket given;
    for (const RightsRequest& request :
         {RightsRequest{RightsRequestKind::rawSocket, bed().hostIf},
          RightsRequest{RightsRequestKind::removeNeighbour, bed().hostIf, host()},
          RightsRequest{RightsRequestKind::serverSocket, bed().hostIf, 0, 69}}) {
        const auto reply = helper.exchange(encodeRightsRequest(request), &given);
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->status, RightsStatus::done) << reply->text;
    }
    expectAtRest();
    // What the caller put there is wiped (the window passes nothing anyway).
    EXPECT_EQ(environmentOf(helper.process).find_first_not_of('\0'), std::string::npos);
}

TEST_F(RightsHelperTest, HandsOverTheRawSocketTiedToTheAdapter) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    const Socket raw = rawSocketFrom(helper);
    ASSERT_TRUE(raw.valid());
    EXPECT_EQ(intOption(raw.get(), SO_TYPE), SOCK_RAW);
    EXPECT_EQ(intOption(raw.get(), SO_PROTOCOL), IPPROTO_UDP);
    EXPECT_EQ(tiedTo(raw.get()), bed().hostIf);
    // The node search's large queue, beyond what an unprivileged socket may ask for.
    EXPECT_GE(intOption(raw.get(), SO_RCVBUF), 4 * 1024 * 1024);
}

// UDP port `port` of the packet a raw IPv4 socket delivered (header first), source or destination.
std::uint16_t udpPort(const std::vector<std::uint8_t>& packet, bool destination) {
    const std::size_t at = static_cast<std::size_t>(packet.at(0) & 0x0F) * 4 + (destination ? 2 : 0);
    return static_cast<std::uint16_t>(packet.at(at) << 8 | packet.at(at + 1));
}

// The next packet on the raw socket; empty when none came within the bound.
std::vector<std::uint8_t> nextPacket(int socket) {
    std::vector<std::uint8_t> buffer(2048);
    pollfd entry{socket, POLLIN, 0};
    if (poll(&entry, 1, 10000) != 1) return {};
    const ssize_t length = recv(socket, buffer.data(), buffer.size(), MSG_DONTWAIT);
    buffer.resize(length > 0 ? static_cast<std::size_t>(length) : 0);
    return buffer;
}

void sendFrom(const UdpEndpoint& local, const UdpEndpoint& destination, const std::string& payload) {
    UdpSocket socket;
    ASSERT_TRUE(socket.bind(local));
    ASSERT_TRUE(
        socket.sendTo(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size(), destination));
}

// The raw socket takes only what the node search reads: the nodes' answers from port 5142 and the wake
// datagram to port 5142 of the host's own address. A datagram to any other port of that adapter never
// reaches it, and whoever holds the socket can neither remove nor replace the filter.
TEST_F(RightsHelperTest, TheRawSocketTakesOnlyTheNodeProtocolAndItsFilterIsLocked) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    const Socket raw = rawSocketFrom(helper);
    ASSERT_TRUE(raw.valid());

    // Packets on one path arrive in order: the answer sent last comes first only when nothing before it
    // got through.
    bed().runInSensor([&] {
        sendFrom({sensor(), 40000}, {host(), 5143}, "to another port");
        sendFrom({sensor(), 5143}, {host(), 40001}, "from another port");
        sendFrom({sensor(), 5142}, {host(), 40002}, "a node's answer");
    });
    const auto answer = nextPacket(raw.get());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(udpPort(answer, false), 5142);
    EXPECT_EQ(udpPort(answer, true), 40002);
    sendFrom({host(), 40003}, {host(), 5142}, "the wake datagram");
    const auto wake = nextPacket(raw.get());
    ASSERT_FALSE(wake.empty());
    EXPECT_EQ(udpPort(wake, true), 5142);

    sock_filter passAll[] = {BPF_STMT(BPF_RET | BPF_K, 0xFFFFFFFF)};
    const sock_fprog replacement{1, passAll};
    EXPECT_NE(setsockopt(raw.get(), SOL_SOCKET, SO_ATTACH_FILTER, &replacement, sizeof replacement), 0);
    EXPECT_EQ(errno, EPERM);
    const int off = 0;
    EXPECT_NE(setsockopt(raw.get(), SOL_SOCKET, SO_DETACH_FILTER, &off, sizeof off), 0);
    EXPECT_EQ(errno, EPERM);
    EXPECT_NE(setsockopt(raw.get(), SOL_SOCKET, SO_LOCK_FILTER, &off, sizeof off), 0);
    EXPECT_EQ(errno, EPERM);
    bed().runInSensor([&] {
        sendFrom({sensor(), 40000}, {host(), 5143}, "still to another port");
        sendFrom({sensor(), 5142}, {host(), 40004}, "another answer");
    });
    const auto after = nextPacket(raw.get());
    ASSERT_FALSE(after.empty());
    EXPECT_EQ(udpPort(after, true), 40004);
}

// An IPv4 packet whose header the sender writes: UDP from `source` port 5142 to `destination` port 40005.
std::vector<std::uint8_t> forgedUdp(std::uint32_t source, std::uint32_t destination) {
    const std::string payload = "forged";
    std::vector<std::uint8_t> packet(28 + payload.size(), 0);
    packet[0] = 0x45;  // version 4, header of 5 words
    packet[2] = 0;
    packet[3] = static_cast<std::uint8_t>(packet.size());  // total length
    packet[8] = 64;                                        // time to live
    packet[9] = IPPROTO_UDP;                               // header checksum (10, 11) is the kernel's
    std::memcpy(&packet[12], &source, 4);                  // addresses in network order
    std::memcpy(&packet[16], &destination, 4);
    packet[20] = 5142 >> 8, packet[21] = 5142 & 0xFF;  // source port
    packet[22] = 40005 >> 8, packet[23] = 40005 & 0xFF;
    packet[25] = static_cast<std::uint8_t>(8 + payload.size());  // UDP length; checksum 0: none
    std::memcpy(&packet[28], payload.data(), payload.size());
    return packet;
}

// Sends the packet through the socket with its own header; the errno of a failed send, 0 when it went.
int sendWithOwnHeader(int socket, const std::vector<std::uint8_t>& packet, std::uint32_t destination) {
    const int on = 1;
    if (setsockopt(socket, IPPROTO_IP, IP_HDRINCL, &on, sizeof on) != 0) return errno;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = destination;
    const ssize_t sent = sendto(socket, packet.data(), packet.size(), MSG_NOSIGNAL,
                                reinterpret_cast<const sockaddr*>(&to), sizeof to);
    return sent == static_cast<ssize_t>(packet.size()) ? 0 : errno;
}

// The raw socket receives for the node search and sends nothing with a header of its holder's making:
// no other host's source address leaves through it, also not once it is connected and disconnected.
// Root's own raw socket sends the very same packet, so the refusal is the socket's, not the packet's.
TEST_F(RightsHelperTest, TheRawSocketSendsNoPacketWithAForgedSource) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    const Socket raw = rawSocketFrom(helper);
    ASSERT_TRUE(raw.valid());
    const std::vector<std::uint8_t> packet = forgedUdp(ipv4FromText("192.0.2.99"), sensor());
    const Socket own(socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_UDP));
    ASSERT_TRUE(own.valid());
    EXPECT_EQ(sendWithOwnHeader(own.get(), packet, sensor()), 0);

    EXPECT_EQ(sendWithOwnHeader(raw.get(), packet, sensor()), EPIPE);
    // What the search reads still comes in.
    bed().runInSensor([&] { sendFrom({sensor(), 5142}, {host(), 40006}, "a node's answer"); });
    const auto answer = nextPacket(raw.get());
    ASSERT_FALSE(answer.empty());
    EXPECT_EQ(udpPort(answer, true), 40006);

    sockaddr_in peer{};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = sensor();
    ASSERT_EQ(connect(raw.get(), reinterpret_cast<const sockaddr*>(&peer), sizeof peer), 0);
    EXPECT_EQ(send(raw.get(), packet.data(), packet.size(), MSG_NOSIGNAL), -1);
    EXPECT_EQ(errno, EPIPE);
    sockaddr unspecified{};
    unspecified.sa_family = AF_UNSPEC;
    ASSERT_EQ(connect(raw.get(), &unspecified, sizeof unspecified), 0);
    EXPECT_EQ(sendWithOwnHeader(raw.get(), packet, sensor()), EPIPE);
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
    const char* adapter;  // "" stands for the bed's host adapter; see the fixture for the others
    Address address;
    std::uint16_t port;
    Mangling mangling;
    int error;
};

void PrintTo(const Refusal& refusal, std::ostream* out) { *out << refusal.name; }

class RightsHelperRefusal : public RightsHelperTest, public ::testing::WithParamInterface<Refusal> {
  protected:
    // Beside the bed's adapter, in the bed's host namespace (removed with it): a veth pair whose one end
    // is up without an address and whose other end stays down.
    static constexpr const char* otherAdapter = "stvother0";
    static constexpr const char* downAdapter = "stvdown0";
    void SetUp() override {
        RightsHelperTest::SetUp();
        const std::string up = std::string("ip link add ") + otherAdapter + " type veth peer name " +
                               downAdapter + " && ip link set " + otherAdapter + " up";
        ASSERT_EQ(std::system(up.c_str()), 0);
    }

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
        Refusal{"neighbourOfAnAddressAnotherAdapterHolds", neighbour, "stvother0", Address::host, 0,
                Mangling::none, EADDRNOTAVAIL},
        Refusal{"rawOnTheLoopback", raw, "lo", Address::none, 0, Mangling::none, EACCES},
        Refusal{"port67OnTheLoopback", server, "lo", Address::none, 67, Mangling::none, EACCES},
        Refusal{"neighbourOnTheLoopback", neighbour, "lo", Address::host, 0, Mangling::none, EACCES},
        Refusal{"rawOnAnAdapterThatIsDown", raw, "stvdown0", Address::none, 0, Mangling::none, ENETDOWN},
        Refusal{"port69OnAnAdapterThatIsDown", server, "stvdown0", Address::none, 69, Mangling::none,
                ENETDOWN},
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

// A window that only shuts down its sending side sends nothing more: the helper ends and answers
// nothing. The window's end stays open, so only the half-close can end it (it used to answer "refused"
// without end); the bound only proves the end, far beyond its quiet few milliseconds.
TEST_F(RightsHelperTest, EndsWhenTheWindowHalfClosesThePair) {
    HelperUnderTest helper;
    ASSERT_TRUE(helper.ready);
    ASSERT_EQ(shutdown(helper.channel.get(), SHUT_WR), 0);
    EXPECT_TRUE(endsWithin(helper.process, 10s));
    std::vector<std::uint8_t> message;
    EXPECT_EQ(receiveMessage(helper.channel.get(), message, rightsMessageLimit, 10s), MessageResult::ended);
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

// A stand-in for the helper, as a script: says it serves, then answers the first request as `answer`
// (Python statements with `channel`, the pair's end) and waits until the window's end closes.
class FakeHelper {
  public:
    explicit FakeHelper(const std::string& answer) {
        char folderTemplate[] = "/tmp/stvfakehelperXXXXXX";
        folder = mkdtemp(folderTemplate);
        program = folder + "/stelvane-rights";
        std::ofstream(program) << "#!/usr/bin/python3\n"
                                  "import socket\n"
                                  "channel = socket.socket(fileno=3)\n"
                                  "channel.send(bytes(6))\n"
                                  "channel.recv(300)\n"
                               << answer << "\nchannel.recv(300)\n";
        chmod(program.c_str(), 0755);
    }
    ~FakeHelper() {
        unlink(program.c_str());
        rmdir(folder.c_str());
    }
    std::string folder, program;
};

struct UnreadableReply {
    const char* name;
    const char* answer;
    int error;
    const char* text;
};

void PrintTo(const UnreadableReply& reply, std::ostream* out) { *out << reply.name; }

class WindowSideOfTheHelper : public ::testing::TestWithParam<UnreadableReply> {};

// What the window makes of a reply it cannot use: each cause says what it is, and the helper counts as
// gone from then on.
TEST_P(WindowSideOfTheHelper, ReportsAReplyItCannotUseAsWhatItIs) {
    const FakeHelper fake(GetParam().answer);
    const pid_t child = fork();
    if (child == 0) {
        std::string why;
        if (!startRightsHelper(fake.program, nullptr, why)) _exit(10);
        const Socket standIn(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (takeSocketFromHelper(standIn.get(), {RightsRequestKind::rawSocket, "stvnosuch0"}) ||
            errno != GetParam().error)
            _exit(11);
        if (takeRightsHelperRefusal() != GetParam().text) _exit(12);
        if (rightsHelperServing()) _exit(13);
        stopRightsHelper();
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Replies, WindowSideOfTheHelper,
    ::testing::Values(UnreadableReply{"garbage", "channel.send(b'\\xff\\x01')", EPROTO,
                                      "the rights helper's reply could not be read"},
                      UnreadableReply{"statusOutOfRange", "channel.send(bytes([7, 0, 0, 0, 0, 0]))", EPROTO,
                                      "the rights helper's reply could not be read"},
                      UnreadableReply{"goneWithoutAReply", "raise SystemExit", EPIPE,
                                      "the rights helper is not running"}),
    [](const ::testing::TestParamInfo<UnreadableReply>& info) { return std::string(info.param.name); });

// The platform's own calls through the helper, from a process without any capability: they work as
// root's do, and a refusal comes back as the error number and a text.
// Runs `body` in a child that started the helper and then became nobody without any capability, as the
// window is once it runs; the child's exit code: `body`'s, or 10 and 11 for the start and the change.
template <class Body>
int servedByTheHelperAsNobody(Body body) {
    const pid_t child = fork();
    if (child == 0) {
        std::string why;
        if (!startRightsHelper(helperProgram, nullptr, why)) _exit(10);
        const gid_t nogroup = 65534;
        if (setgroups(1, &nogroup) != 0 || setresgid(nogroup, nogroup, nogroup) != 0 ||
            setresuid(65534, 65534, 65534) != 0)
            _exit(11);
        _exit(body());
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

TEST_F(RightsHelperTest, PlatformCallsGoThroughTheHelperWithoutCapabilities) {
    const int failed = servedByTheHelperAsNobody([&] {
        Socket raw = openRawUdpSocket();
        if (!raw.valid() || !tieToInterface(raw.get(), bed().hostIf) ||
            intOption(raw.get(), SO_TYPE) != SOCK_RAW)
            return 12;
        UdpSocket server;
        if (!server.bindToDevice(bed().hostIf) || !server.bind(UdpEndpoint{0, 69}) ||
            server.localPort() != 69)
            return 13;
        UdpSocket unprivileged;
        if (!unprivileged.bindToDevice(bed().hostIf) || unprivileged.bind(UdpEndpoint{0, 80}) ||
            errno != EACCES)
            return 14;
        const int index = interfaceIndexOf(bed().hostIf);
        const int removed = deleteNeighbourEntry(index, ipv4FromText(bed().hostIp));
        if (removed != ENOENT && removed != ENXIO) return 15;
        if (deleteNeighbourEntry(index, ipv4FromText(bed().sensorIp)) != EADDRNOTAVAIL) return 16;
        // A neighbour that cannot be removed is no refusal for the technician: it leaves nothing to show.
        if (!takeRightsHelperRefusal().empty()) return 17;
        // The socket the search needs, refused on the loopback: the reason comes with it.
        Socket onLoopback = openRawUdpSocket();
        if (tieToInterface(onLoopback.get(), "lo") || errno != EACCES) return 19;
        if (takeRightsHelperRefusal().find("loopback") == std::string::npos) return 20;
        return 0;
    });
    EXPECT_EQ(failed, 0) << "the check numbered so failed";
}

// The clean-up before a search tries the local interfaces in the address table's order, the loopback
// first and here another adapter with an address of its own before the bed's: the helper removes the
// entry only where the adapter holds the address, and the walk over the others leaves no refusal behind
// for the search to show.
TEST_F(RightsHelperTest, TheNeighbourCleanUpWalkLeavesNoRefusalBehind) {
    ASSERT_EQ(std::system("ip link add stvwalk0 type veth peer name stvwalk1 && "
                          "ip addr add 192.0.2.1/24 dev stvwalk0 && ip link set stvwalk0 up"),
              0);
    const int failed = servedByTheHelperAsNobody([&] {
        std::vector<LocalAddress> rows;
        if (!readLocalAddresses(rows) || rows.size() < 3 ||
            rows.front().interfaceIndex != interfaceIndexOf("lo"))
            return 12;
        // True: every interface was tried and none held an entry (Linux keeps none for a local address).
        if (!deleteArpEntry(bed().hostIp)) return 13;
        if (!takeRightsHelperRefusal().empty()) return 14;
        // The bed's adapter was asked for through the helper: without it the answer would be EPERM.
        const int removed = deleteNeighbourEntry(interfaceIndexOf(bed().hostIf), ipv4FromText(bed().hostIp));
        if (removed != ENOENT && removed != ENXIO) return 15;
        return rightsHelperServing() ? 0 : 16;
    });
    EXPECT_EQ(failed, 0) << "the check numbered so failed";
}

// A step of the helper's confinement that fails ends it before it serves anything: it says why, and the
// window counts it as not started.
struct ConfinementStep {
    const char* name;
    unsigned option;
};

void PrintTo(const ConfinementStep& step, std::ostream* out) { *out << step.name; }

class HelperConfinement : public ::testing::TestWithParam<ConfinementStep> {};

unsigned failingOption = 0;

TEST_P(HelperConfinement, AStepThatFailsEndsTheHelperUnserved) {
    failingOption = GetParam().option;
    HelperUnderTest helper([] {
        if (!failSystemCall(SYS_prctl, failingOption)) _exit(120);
    });
    ASSERT_TRUE(helper.hello) << "the helper said nothing";
    EXPECT_EQ(helper.hello->status, RightsStatus::refused);
    EXPECT_EQ(helper.hello->text, std::string("it cannot confine itself (prctl ") + GetParam().name +
                                      ": Operation not permitted)");
    EXPECT_TRUE(endsWithin(helper.process, 10s));
}

INSTANTIATE_TEST_SUITE_P(Steps, HelperConfinement,
                         ::testing::Values(ConfinementStep{"PR_SET_DUMPABLE", PR_SET_DUMPABLE},
                                           ConfinementStep{"PR_SET_PDEATHSIG", PR_SET_PDEATHSIG},
                                           ConfinementStep{"PR_SET_NO_NEW_PRIVS", PR_SET_NO_NEW_PRIVS}),
                         [](const ::testing::TestParamInfo<ConfinementStep>& info) {
                             return std::string(info.param.name);
                         });

// A right raised for a call that cannot be lowered again ends the process at once, before anything
// else runs with it. Confined as the helper is, then raised, then every change of the sets refused.
TEST(EffectiveRightEnd, ARightThatCannotBeLoweredAgainEndsTheProcess) {
    const pid_t child = fork();
    if (child == 0) {
        if (!confineToNetworkRights().empty()) _exit(10);
        {
            const EffectiveRight right(NetworkRight::raw);
            if (statusOf(getpid())["CapEff"] != "0000000000002000") _exit(11);
            if (!failSystemCall(SYS_capset, std::nullopt)) _exit(12);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), lowerRightFailedExit);
}

}  // namespace
