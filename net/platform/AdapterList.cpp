/*
 * Builds the host's adapter list from route netlink and a few sysfs and udev files. A link dump
 * gives each interface's index, name and loopback flag, and an IPv4 address dump gives the local
 * addresses; the two are joined by interface index. Each link that is not the loopback also gets a
 * model read from files under the given roots. The address lookups (readLocalAddresses,
 * interfaceHolds, interfaceHoldingAddress) open a new Netlink and dump the table again on every
 * call, so each sees the kernel's current state, while interfaceState asks for flags with
 * SIOCGIFFLAGS on a UDP socket.
 */
#include "net/platform/AdapterList.h"

#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>

#include "net/platform/Netlink.h"
#include "net/platform/Socket.h"

namespace {

// The ifinfomsg sits right after the header, so NLMSG_LENGTH(sizeof(ifinfomsg)) covers both and
// the whole request goes out from &header.
struct LinkRequest {
    nlmsghdr header;
    ifinfomsg body;
};

struct AddressRequest {
    nlmsghdr header;
    ifaddrmsg body;
};

struct Link {
    int index = 0;
    std::string name;
    bool loopback = false;
};

// Fills a local vector and moves it into `links` only on success, so a failed dump leaves `links`
// as it was.
bool readLinks(Netlink& netlink, std::vector<Link>& links) {
    LinkRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifinfomsg));
    request.header.nlmsg_type = RTM_GETLINK;
    request.body.ifi_family = AF_UNSPEC;
    std::vector<Link> found;
    const bool ok = netlink.dump(request.header, [&](const nlmsghdr& message) {
        // A message too short to hold an ifinfomsg is skipped rather than read past its end.
        if (message.nlmsg_type != RTM_NEWLINK || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&message));
        Link link;
        link.index = info->ifi_index;
        link.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
        // `left` counts the attribute bytes still unread; RTA_NEXT lowers it, and RTA_OK stops
        // once the next attribute would not fit.
        int left = static_cast<int>(IFLA_PAYLOAD(&message));
        for (auto* attribute = IFLA_RTA(info); RTA_OK(attribute, left);
             attribute = RTA_NEXT(attribute, left)) {
            if (attribute->rta_type == IFLA_IFNAME) {
                const auto* text = static_cast<const char*>(RTA_DATA(attribute));
                // strnlen bounds the name by the attribute payload, so a name with no terminating
                // zero is not read past its attribute; a 5-byte payload "eth0\0" gives "eth0".
                link.name.assign(text, strnlen(text, RTA_PAYLOAD(attribute)));
            }
        }
        // A link that carried no IFLA_IFNAME is still kept, with an empty name.
        found.push_back(link);
    });
    if (!ok) return false;
    // Kernels since 6.6 dump in index order already; older ones walk a hash table.
    std::stable_sort(found.begin(), found.end(),
                     [](const Link& a, const Link& b) { return a.index < b.index; });
    links = std::move(found);
    return true;
}

// Like readLinks, replaces `addresses` only when the whole dump succeeded; only AF_INET entries
// are kept.
bool readAddresses(Netlink& netlink, std::vector<LocalAddress>& addresses) {
    AddressRequest request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = RTM_GETADDR;
    request.body.ifa_family = AF_INET;
    std::vector<LocalAddress> found;
    const bool ok = netlink.dump(request.header, [&](const nlmsghdr& message) {
        if (message.nlmsg_type != RTM_NEWADDR || message.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
        const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&message));
        if (info->ifa_family != AF_INET) return;
        bool haveLocal = false;
        LocalAddress entry;
        entry.interfaceIndex = static_cast<int>(info->ifa_index);
        int left = static_cast<int>(IFA_PAYLOAD(&message));
        for (auto* attribute = IFA_RTA(info); RTA_OK(attribute, left);
             attribute = RTA_NEXT(attribute, left)) {
            // An IPv4 address is 4 bytes, so any attribute of another size is passed over.
            if (RTA_PAYLOAD(attribute) != 4) continue;
            // IFA_LOCAL is this host's address; IFA_ADDRESS is the peer's on point-to-point links.
            if (attribute->rta_type == IFA_LOCAL || (attribute->rta_type == IFA_ADDRESS && !haveLocal)) {
                std::memcpy(&entry.ipv4, RTA_DATA(attribute), 4);
                haveLocal = haveLocal || attribute->rta_type == IFA_LOCAL;
            }
        }
        // An address message with neither attribute still adds an entry, with ipv4 left at 0.
        found.push_back(entry);
    });
    if (!ok) return false;
    addresses = std::move(found);
    return true;
}

// Gives "" when the file cannot be opened; getline has already dropped the newline, and trailing
// spaces and carriage returns go too, so "3 \r" becomes "3".
std::string firstLine(const std::filesystem::path& path) {
    std::ifstream file(path);
    std::string line;
    std::getline(file, line);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
    return line;
}

// Returns the text after the first line of the form "E:<key>=", or "" when no line matches or the
// file cannot be read.
std::string udevValue(const std::filesystem::path& path, const std::string& key) {
    std::ifstream file(path);
    const std::string prefix = "E:" + key + "=";
    for (std::string line; std::getline(file, line);)
        if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size());
    return {};
}

}  // namespace

// The roots are parameters, so a caller can point the lookup at another sysfs or udev data tree.
std::string adapterModel(const std::string& sysfsNetRoot, const std::string& udevDataRoot,
                         const std::string& name, int interfaceIndex) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path base = fs::path(sysfsNetRoot) / name;
    // A missing ifindex file reads as "", which never equals the text of an int, so that case also
    // gives "".
    if (firstLine(base / "ifindex") != std::to_string(interfaceIndex)) return {};
    const fs::path device = base / "device";
    // An interface with no device link has no hardware behind it, and so no model.
    if (!fs::exists(device, error)) return {};
    std::string model =
        udevValue(fs::path(udevDataRoot) / ("n" + std::to_string(interfaceIndex)), "ID_MODEL_FROM_DATABASE");
    if (model.empty()) {
        // A USB adapter's interface directory sits below the USB device, which names its product.
        const fs::path usbDevice = fs::canonical(device, error).parent_path();
        // Only the directory holding idProduct counts as the USB device; when canonical failed,
        // `error` stops the empty parent path from being used.
        if (!error && fs::exists(usbDevice / "idProduct", error)) model = firstLine(usbDevice / "product");
    }
    if (model.empty()) {
        // The last resort is the driver's name, taken as the last component of the device/driver
        // link target.
        const fs::path driver = fs::read_symlink(device / "driver", error);
        if (!error) model = driver.filename().string();
    }
    return model;
}

// Either all three steps succeed and `adapters` is replaced, or false is returned and it is left
// untouched.
bool readAdapterList(std::vector<AdapterRecord>& adapters) {
    Netlink netlink;
    std::vector<Link> links;
    std::vector<LocalAddress> addresses;
    // Both dumps share one socket; each request gets its own sequence number, so replies to the
    // link dump cannot be mistaken for address replies.
    if (!netlink.valid() || !readLinks(netlink, links) || !readAddresses(netlink, addresses)) return false;
    std::vector<AdapterRecord> list;
    for (const Link& link : links) {
        if (link.loopback) continue;
        AdapterRecord record;
        record.interfaceIndex = link.index;
        record.interfaceName = link.name;
        // The first matching address in dump order wins; a link with none keeps ipv4 at 0.
        const auto first = std::find_if(addresses.begin(), addresses.end(), [&](const LocalAddress& a) {
            return a.interfaceIndex == link.index;
        });
        if (first != addresses.end()) record.ipv4 = first->ipv4;
        record.model = adapterModel("/sys/class/net", "/run/udev/data", link.name, link.index);
        // Interface names are unique, so descriptions that start with them are too.
        record.description = record.model.empty() ? link.name : link.name + " (" + record.model + ")";
        list.push_back(std::move(record));
    }
    adapters = std::move(list);
    return true;
}

bool readLocalAddresses(std::vector<LocalAddress>& addresses) {
    Netlink netlink;
    return netlink.valid() && readAddresses(netlink, addresses);
}

// A zero or negative index is refused before the cast to unsigned, so it is never sent to
// if_indextoname as a huge value.
std::string interfaceName(int interfaceIndex) {
    char name[IF_NAMESIZE] = {};
    if (interfaceIndex <= 0 || if_indextoname(static_cast<unsigned>(interfaceIndex), name) == nullptr)
        return {};
    return name;
}

int interfaceIndexOf(const std::string& name) {
    // A name of IF_NAMESIZE characters or more leaves no room for the terminating zero;
    // if_nametoindex also gives 0 for an unknown name.
    if (name.empty() || name.size() >= IF_NAMESIZE) return 0;
    return static_cast<int>(if_nametoindex(name.c_str()));
}

std::optional<InterfaceState> interfaceState(const std::string& name) {
    if (name.empty() || name.size() >= IF_NAMESIZE) return std::nullopt;
    const Socket probe = openUdpSocket();
    if (!probe.valid()) return std::nullopt;
    ifreq request{};
    // The length check above leaves at least the last byte of the zeroed ifr_name as its
    // terminator.
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(probe.get(), SIOCGIFFLAGS, &request) != 0) return std::nullopt;
    // Only the loopback and administratively-up bits are taken from the flags.
    return InterfaceState{(request.ifr_flags & IFF_LOOPBACK) != 0, (request.ifr_flags & IFF_UP) != 0};
}

// Reads the whole address table on each call; an unreadable table gives false, the same as no
// match.
bool interfaceHolds(int interfaceIndex, std::uint32_t address) {
    std::vector<LocalAddress> addresses;
    if (!readLocalAddresses(addresses)) return false;
    for (const LocalAddress& local : addresses)
        if (local.interfaceIndex == interfaceIndex && local.ipv4 == address) return true;
    return false;
}

std::string interfaceHoldingAddress(std::uint32_t address) {
    std::vector<LocalAddress> addresses;
    if (!readLocalAddresses(addresses)) return {};
    for (const LocalAddress& local : addresses)
        if (local.ipv4 == address) return interfaceName(local.interfaceIndex);
    return {};
}
