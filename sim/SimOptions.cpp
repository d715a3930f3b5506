/*
 * Turns the program's command line into a SimOptions. A single table of option rows (name, value
 * hint, help text, apply function) is read both by parseSimOptions, which matches each "--name
 * value" or "--name=value" against it and calls the row's apply, and by simUsage, which prints one
 * aligned line per row. Apply functions check their text with parseInteger, parseHex32,
 * parseFwVersion or parseNodeMac and throw std::invalid_argument. The parser catches that and
 * rethrows through fail, naming the option and appending the usage. Options apply in argument
 * order, so a repeated option keeps its last value.
 */
#include "sim/SimOptions.h"

#include <arpa/inet.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <vector>

#include "sim/NodeResponder.h"

namespace {

// Whole-text number conversion: strtoll alone accepts "12abc", leading blanks and a sign on unsigned.
long long parseInteger(const std::string& text, int base, long long min, long long max) {
    // Any blank is rejected here, so the leading blanks strtoll would skip never reach it. A
    // leading '+' or '-' still passes, and the range check decides: "-1" for a port fails as out
    // of range.
    if (text.empty() || text.size() > 32 || text.find_first_of(" \t\n") != std::string::npos) {
        throw std::invalid_argument("not a number");
    }
    // strtoll sets errno only on failure (ERANGE on overflow), so it must be cleared first or a
    // stale value would reject good text.
    errno = 0;
    char* end = nullptr;
    // Base 0 (used by --fault-command) lets strtoll read decimal, 0x hex and leading-zero octal:
    // "17", "0x11" and "021" all give 17.
    long long value = std::strtoll(text.c_str(), &end, base);
    // end must reach the text's end so trailing junk such as "12abc" fails; a number beyond long
    // long also lands here, as "not a number" rather than out of range.
    if (errno != 0 || end != text.c_str() + text.size()) {
        throw std::invalid_argument("not a number");
    }
    // Checked in long long before any narrowing cast by the caller; e.g. "65536" for a port throws
    // "out of range 0..65535".
    if (value < min || value > max) {
        throw std::invalid_argument("out of range " + std::to_string(min) + ".." + std::to_string(max));
    }
    return value;
}

std::uint32_t parseHex32(std::string text) {
    // The prefix is stripped only when something follows it; "0x" alone keeps its 'x' and fails
    // the digit check below.
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text = text.substr(2);
    }
    // At most eight hex digits always fit 32 bits, so strtoul cannot overflow and its end pointer
    // need not be checked: "8a1b2c3d" gives 0x8a1b2c3d.
    if (text.empty() || text.size() > 8 ||
        text.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
        throw std::invalid_argument("not a hex number of at most 8 digits");
    }
    return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, 16));
}

// One option: the parser consumes a value only when valueHint is set, and the usage text prints
// that hint after the name.
struct OptionEntry {
    const char* name;       // without the leading "--"
    const char* valueHint;  // nullptr for a flag without value
    const char* help;
    void (*apply)(SimOptions& options, const std::string& value);
};

// One row per option; the parser and the usage text both read this table. Each side of the sensor adds
// its rows in its own block.
const std::vector<OptionEntry>& optionTable() {
    // Built once, on first use. Row order is the usage order, and lookup takes the first row whose
    // name matches.
    static const std::vector<OptionEntry> table = {
        // Command server and identity.
        {"address", "IPV4", "address of the TCP command server (default 127.0.0.1)",
         [](SimOptions& o, const std::string& v) {
             in_addr parsed{};
             // inet_pton returns 1 only for a valid dotted IPv4 address; the text is stored
             // exactly as given, not reformatted.
             if (inet_pton(AF_INET, v.c_str(), &parsed) != 1) {
                 throw std::invalid_argument("not a dotted IPv4 address");
             }
             o.address = v;
         }},
        {"tcp-port", "PORT", "TCP command port (default 4251; 0 picks a free one)",
         [](SimOptions& o, const std::string& v) {
             // The 0..65535 range makes the cast to 16 bits lossless; 0 is allowed and stored as
             // is.
             o.tcpPort = static_cast<std::uint16_t>(parseInteger(v, 10, 0, 65535));
         }},
        {"uid", "HEX", "UID, hexadecimal (default 8a1b2c3d)",
         [](SimOptions& o, const std::string& v) { o.uid = parseHex32(v); }},
        {"fw-version", "A.B.C.D", "firmware version, four hex numbers (default 2.10.a.0)",
         [](SimOptions& o, const std::string& v) {
             // Called only to validate, and its bytes are dropped; the text is kept and parsed
             // again where it is shown.
             parseFwVersion(v);
             o.fwVersion = v;
         }},
        {"item-number", "N", "item number, signed 32-bit (default 12345)",
         [](SimOptions& o, const std::string& v) {
             // The range is exactly that of int32_t, so the cast cannot change the value.
             o.itemNumber = static_cast<std::int32_t>(parseInteger(v, 10, INT32_MIN, INT32_MAX));
         }},
        {"serial-number", "N", "serial number, signed 32-bit (default 678901)",
         [](SimOptions& o, const std::string& v) {
             o.serialNumber = static_cast<std::int32_t>(parseInteger(v, 10, INT32_MIN, INT32_MAX));
         }},
        {"device-name", "TEXT", "device name (default sensor-1)",
         [](SimOptions& o, const std::string& v) {
             // The name reply (2 header bytes + name) must fit the tool's 1024-byte receive.
             if (v.size() > 1022) {
                 throw std::invalid_argument("longer than 1022 bytes");
             }
             o.deviceName = v;
         }},
        {"f-address", "N", "F-address, 0..65535 (default 42)",
         [](SimOptions& o, const std::string& v) {
             o.fAddress = static_cast<std::uint16_t>(parseInteger(v, 10, 0, 65535));
         }},
        {"error-log-file", "PATH", "file of exactly 2048 bytes for the error-log memory 0x1000..0x17FF",
         [](SimOptions& o, const std::string& v) {
             // An empty path is refused here. Whether the file exists and has the right size is
             // not checked while parsing.
             if (v.empty()) {
                 throw std::invalid_argument("empty path");
             }
             o.errorLogFile = v;
         }},
        {"reply-delay-ms", "MS", "wait before every reply, 0..60000 ms (default 0)",
         [](SimOptions& o, const std::string& v) {
             o.replyDelayMs = static_cast<int>(parseInteger(v, 10, 0, 60000));
         }},
        {"reply-segment", "BYTES", "send every reply in TCP segments of 1..1024 bytes (default: whole)",
         [](SimOptions& o, const std::string& v) {
             o.replySegmentBytes = static_cast<int>(parseInteger(v, 10, 1, 1024));
         }},
        {"segment-pause-ms", "MS", "pause between a reply's segments, 0..1000 ms (default 1)",
         [](SimOptions& o, const std::string& v) {
             o.segmentPauseMs = static_cast<int>(parseInteger(v, 10, 0, 1000));
         }},
        {"fault", "KIND",
         "none|no-reply|short-reply|long-reply|wrong-echo|late-byte|refuse (default none); short-reply "
         "drops each reply's last byte, long-reply appends --fault-extra-bytes bytes, late-byte sends one "
         "byte 01 --late-byte-ms after each reply",
         [](SimOptions& o, const std::string& v) {
             // Exact, case-sensitive match against the listed names; "No-Reply" is unknown.
             static const std::vector<std::pair<std::string, SimFault>> names = {
                 {"none", SimFault::none},
                 {"no-reply", SimFault::noReply},
                 {"short-reply", SimFault::shortReply},
                 {"long-reply", SimFault::longReply},
                 {"wrong-echo", SimFault::wrongEcho},
                 {"late-byte", SimFault::lateByte},
                 {"refuse", SimFault::refuseConnection},
             };
             for (const auto& [name, fault] : names) {
                 if (v == name) {
                     o.fault = fault;
                     return;
                 }
             }
             throw std::invalid_argument("unknown fault");
         }},
        {"fault-command", "CODE",
         "the reply fault hits only replies to this command, 0..255, decimal or 0x hex (default: all)",
         [](SimOptions& o, const std::string& v) {
             // Base 0 lets the code be written in decimal or hex, e.g. "0x11" or "17".
             o.faultCommand = static_cast<int>(parseInteger(v, 0, 0, 255));
         }},
        {"fault-extra-bytes", "N", "bytes a long-reply fault appends to a reply, 1..65536 (default 1)",
         [](SimOptions& o, const std::string& v) {
             o.faultExtraBytes = static_cast<int>(parseInteger(v, 10, 1, 65536));
         }},
        {"late-byte-ms", "MS",
         "with late-byte: the stray byte's delay after its reply, 0..60000 ms (default 100)",
         [](SimOptions& o, const std::string& v) {
             o.lateByteMs = static_cast<int>(parseInteger(v, 10, 0, 60000));
         }},
        {"write-reply", "FORM",
         "plain|framed (default plain): a memory write is answered with address, length and data echo, "
         "framed: with 01 83 before them",
         [](SimOptions& o, const std::string& v) {
             // Only these two exact words are accepted; anything else throws.
             if (v == "plain") {
                 o.writeReply = WriteReply::plain;
             } else if (v == "framed") {
                 o.writeReply = WriteReply::framed;
             } else {
                 throw std::invalid_argument("unknown write reply form");
             }
         }},
        {"log-telegrams", nullptr, "print each telegram received: \"sensorsim: received 01 17\"",
         [](SimOptions& o, const std::string&) { o.logTelegrams = true; }},
        {"help", nullptr, "print this text and exit",
         [](SimOptions& o, const std::string&) { o.showHelp = true; }},

        // other branches add their rows below, each block commented with its side

        // Node side.
        {"interface", "NAME", "the sensor's interface: enables the node side (UDP 5142) there",
         [](SimOptions& o, const std::string& v) {
             // A name of 16 or more bytes could not fit, with its terminator, in the 16-byte
             // interface name (IFNAMSIZ) that sockets are tied by.
             if (v.empty() || v.size() >= 16) {
                 throw std::invalid_argument("not an interface name");
             }
             o.interface = v;
         }},
        {"mac", "MAC", "the sensor's MAC, xx:xx:xx:xx:xx:xx (default 02:00:00:00:00:01)",
         [](SimOptions& o, const std::string& v) {
             // parseNodeMac throws std::invalid_argument on bad text, which the parser reports;
             // only the text is stored.
             parseNodeMac(v);
             o.nodeMac = v;
         }},
        {"nodes", "N", "answer each search as N nodes, MACs counting up from --mac, 1..5000 (default 1)",
         [](SimOptions& o, const std::string& v) {
             // Each node answers every search, so a search can draw up to 5000 × answer-repeat
             // datagrams.
             o.nodes = static_cast<int>(parseInteger(v, 10, 1, 5000));
         }},
        {"answer-repeat", "N", "each node answers each search N times, 1..10 (default 1)",
         [](SimOptions& o, const std::string& v) {
             o.answerRepeat = static_cast<int>(parseInteger(v, 10, 1, 10));
         }},
        {"probe-reply", "HOW", "answer to the one-byte probe: unicast|broadcast|none (default unicast)",
         [](SimOptions& o, const std::string& v) {
             if (v == "unicast") {
                 o.probeReply = ProbeReply::unicast;
             } else if (v == "broadcast") {
                 o.probeReply = ProbeReply::broadcast;
             } else if (v == "none") {
                 o.probeReply = ProbeReply::none;
             } else {
                 throw std::invalid_argument("unknown probe reply");
             }
         }},
        {"assign-prefix", "BITS", "prefix length of an assigned address, 1..32 (default 24)",
         [](SimOptions& o, const std::string& v) {
             // The range 1..32 covers every valid IPv4 prefix length.
             o.assignPrefix = static_cast<int>(parseInteger(v, 10, 1, 32));
         }},
        // Error-log side.
        {"error-log-ring", "PATH", "readable page-ring description for the error-log memory",
         [](SimOptions& o, const std::string& v) {
             if (v.empty()) {
                 throw std::invalid_argument("empty path");
             }
             o.errorLogRing = v;
         }},

        // Loader side (firmware transfer).
        {"image-path", "PATH",
         "file in which the loader stores the image it received; %n in PATH becomes the image's number "
         "(1, 2, ...), so that each image is kept",
         [](SimOptions& o, const std::string& v) {
             // An empty path is refused. A path without %n names a single file.
             if (v.empty()) throw std::invalid_argument("empty path");
             o.imagePath = v;
         }},
        {"loader-fault", "KIND", "none|silent|drop-acks|wrong-port-ack|send-error|no-bootp (default none)",
         [](SimOptions& o, const std::string& v) {
             static const std::vector<std::pair<std::string, LoaderFault>> names = {
                 {"none", LoaderFault::none},
                 {"silent", LoaderFault::silent},
                 {"drop-acks", LoaderFault::dropAcks},
                 {"wrong-port-ack", LoaderFault::wrongPortAck},
                 {"send-error", LoaderFault::sendError},
                 {"no-bootp", LoaderFault::noBootp},
             };
             // Same exact-match lookup as --fault, over the loader's names.
             for (const auto& [name, fault] : names) {
                 if (v == name) {
                     o.loaderFault = fault;
                     return;
                 }
             }
             throw std::invalid_argument("unknown loader fault");
         }},
        {"loader-drop-acks", "N", "with drop-acks: DATA packets left unacknowledged, 1..100 (default 1)",
         [](SimOptions& o, const std::string& v) {
             o.loaderDropAcks = static_cast<int>(parseInteger(v, 10, 1, 100));
         }},
        {"loader-ignore-replies", "N",
         "BOOTREPLYs the loader takes as lost before it uses one, 0..10 (default 0)",
         [](SimOptions& o, const std::string& v) {
             // 0 means the loader uses the first BOOTREPLY it gets.
             o.loaderIgnoreReplies = static_cast<int>(parseInteger(v, 10, 0, 10));
         }},
        // Status page side.
        {"http-port", "PORT", "port of the status page /data.shtml (default 80; 0 picks a free one)",
         [](SimOptions& o, const std::string& v) {
             o.httpPort = static_cast<std::uint16_t>(parseInteger(v, 10, 0, 65535));
         }},
        {"loader-return-ms", "MS",
         "after command 17 neither probe nor command 17 is answered until MS after the loader ended, "
         "0..600000 (default 0)",
         [](SimOptions& o, const std::string& v) {
             // The upper bound of 600000 ms is ten minutes.
             o.loaderReturnMs = static_cast<int>(parseInteger(v, 10, 0, 600000));
         }},
    };
    // A reference to the static table is returned, so the entry pointers the parser holds stay
    // valid.
    return table;
}

// Always throws: the message starts with "sensorsim: ", names the problem and is followed by the
// full usage, so every parse error carries the usage text.
[[noreturn]] void fail(const std::string& problem) {
    throw std::invalid_argument("sensorsim: " + problem + "\n" + simUsage());
}

}  // namespace

std::string simUsage() {
    std::string text = "usage: sensorsim [options]\n";
    for (const OptionEntry& entry : optionTable()) {
        std::string left = std::string("  --") + entry.name;
        if (entry.valueHint != nullptr) {
            left += std::string(" ") + entry.valueHint;
        }
        // The left column is padded to 28 characters so the help texts line up: "  --tcp-port
        // PORT" (17 characters) gains 11 spaces. A longer column gets one space instead.
        if (left.size() < 28) {
            left.resize(28, ' ');
        } else {
            left += ' ';
        }
        text += left + entry.help + "\n";
    }
    return text;
}

SimOptions parseSimOptions(int argc, char** argv) {
    SimOptions options;
    // Index 0 is the program name and is skipped.
    for (int i = 1; i < argc; ++i) {
        // A null entry becomes empty text, which then fails as an unexpected argument.
        std::string argument = argv[i] != nullptr ? argv[i] : "";
        // Only arguments starting with "--" are options; a bare "--", short options such as "-h"
        // and positional words all fail.
        if (argument.rfind("--", 0) != 0 || argument.size() == 2) {
            fail("unexpected argument '" + argument + "'");
        }
        std::string name = argument.substr(2);
        std::string value;
        bool hasInlineValue = false;
        // Split at the first '=' only, so "--device-name=a=b" gives the value "a=b", and
        // "--tcp-port=" gives an empty value that apply then rejects.
        if (auto equals = name.find('='); equals != std::string::npos) {
            value = name.substr(equals + 1);
            name.resize(equals);
            hasInlineValue = true;
        }
        const OptionEntry* entry = nullptr;
        for (const OptionEntry& candidate : optionTable()) {
            if (name == candidate.name) {
                entry = &candidate;
                break;
            }
        }
        if (entry == nullptr) {
            fail("unknown option '--" + name + "'");
        }
        // A flag given an inline value, even an empty one as in "--help=", is an error.
        if (entry->valueHint == nullptr) {
            if (hasInlineValue) {
                fail("option '--" + name + "' takes no value");
            }
        } else if (!hasInlineValue) {
            // The next argument is taken as the value even when it starts with "--": "--address
            // --tcp-port" sets the address text to "--tcp-port", which inet_pton then rejects.
            if (i + 1 >= argc || argv[i + 1] == nullptr) {
                fail("option '--" + name + "' needs a value " + entry->valueHint);
            }
            value = argv[++i];
        }
        try {
            // Only std::invalid_argument is turned into a usage error here; the offending value is
            // quoted in the message.
            entry->apply(options, value);
        } catch (const std::invalid_argument& error) {
            fail("bad value '" + value + "' for '--" + name + "': " + error.what());
        }
    }
    return options;
}

std::array<std::uint8_t, 4> parseFwVersion(const std::string& text) {
    std::array<std::uint8_t, 4> parts{};
    std::size_t start = 0;
    // Each of the four parts must end at a dot except the last, which must run to the end of the
    // text.
    for (std::size_t i = 0; i < parts.size(); ++i) {
        std::size_t dot = text.find('.', start);
        bool last = i + 1 == parts.size();
        // "1.2.3" throws at the third part (a dot was expected but none is found), and "1.2.3.4.5"
        // throws at the fourth (a dot follows).
        if (last != (dot == std::string::npos)) {
            throw std::invalid_argument("not four dot-separated hex numbers");
        }
        // The last part takes the rest of the text; the others take the text up to their dot.
        std::string part = text.substr(start, last ? std::string::npos : dot - start);
        if (part.empty() || part.size() > 2 ||
            part.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
            throw std::invalid_argument("not four dot-separated hex numbers of at most two digits");
        }
        // At most two hex digits always fit one byte: "2.10.a.0" gives {0x02, 0x10, 0x0a, 0x00}.
        parts[i] = static_cast<std::uint8_t>(std::strtoul(part.c_str(), nullptr, 16));
        start = dot + 1;
    }
    return parts;
}
