/*
 * Checks parseSimOptions, the simulator's command-line parser. It covers the defaults, each option
 * in both the separate-value and '=' forms, the fault and write-reply names, the flags, and the
 * invalid_argument messages for bad input, plus parseFwVersion on its own. The parse helper builds
 * an argv with the program name first, so every test goes through the same entry point as main.
 * The error cases run as one parameterized test, and each message must both name the problem and
 * carry the usage text.
 */
#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/SimOptions.h"

namespace {

// argv points into `arguments`, which lives until the call returns. The trailing null mirrors
// main's argv, while argc counts only the strings, program name included.
SimOptions parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "sensorsim");
    std::vector<char*> argv;
    for (std::string& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    return parseSimOptions(static_cast<int>(arguments.size()), argv.data());
}

TEST(SimOptionsTest, NoArgumentsGiveTheDefaults) {
    SimOptions options = parse({});
    EXPECT_EQ(options.address, "127.0.0.1");
    // 4251 is also the port the program test connects to when it passes no --tcp-port.
    EXPECT_EQ(options.tcpPort, 4251);
    EXPECT_EQ(options.uid, 0x8a1b2c3du);
    EXPECT_EQ(options.fwVersion, "2.10.a.0");
    EXPECT_EQ(options.fault, SimFault::none);
    EXPECT_FALSE(options.logTelegrams);
    EXPECT_FALSE(options.showHelp);
}

TEST(SimOptionsTest, EveryOptionTakesItsValueInBothForms) {
    // Some options use the '=' form and the rest the separate form. Several values sit at the
    // edges: -1 for the item number, the largest 32-bit signed int for the serial number, and
    // 65535 for --f-address.
    SimOptions options = parse({"--address",
                                "127.0.2.7",
                                "--tcp-port=4300",
                                "--uid",
                                "0x12345678",
                                "--fw-version",
                                "1.2.3.ff",
                                "--item-number=-1",
                                "--serial-number",
                                "2147483647",
                                "--device-name",
                                "line 4",
                                "--f-address",
                                "65535",
                                "--error-log-file",
                                "elog.bin",
                                "--reply-delay-ms=250",
                                "--reply-segment",
                                "3",
                                "--segment-pause-ms=20",
                                "--fault",
                                "wrong-echo"});
    EXPECT_EQ(options.address, "127.0.2.7");
    EXPECT_EQ(options.tcpPort, 4300);
    EXPECT_EQ(options.uid, 0x12345678u);
    EXPECT_EQ(options.fwVersion, "1.2.3.ff");
    EXPECT_EQ(options.itemNumber, -1);
    EXPECT_EQ(options.serialNumber, 2147483647);
    EXPECT_EQ(options.deviceName, "line 4");
    EXPECT_EQ(options.fAddress, 65535);
    EXPECT_EQ(options.errorLogFile, "elog.bin");
    EXPECT_EQ(options.replyDelayMs, 250);
    EXPECT_EQ(options.replySegmentBytes, 3);
    EXPECT_EQ(options.segmentPauseMs, 20);
    EXPECT_EQ(options.fault, SimFault::wrongEcho);
}

TEST(SimOptionsTest, FaultNames) {
    EXPECT_EQ(parse({"--fault", "none"}).fault, SimFault::none);
    EXPECT_EQ(parse({"--fault", "no-reply"}).fault, SimFault::noReply);
    EXPECT_EQ(parse({"--fault", "short-reply"}).fault, SimFault::shortReply);
    // Here the option text and the enum name differ: 'refuse' selects refuseConnection.
    EXPECT_EQ(parse({"--fault", "refuse"}).fault, SimFault::refuseConnection);
    EXPECT_EQ(parse({"--fault", "long-reply"}).fault, SimFault::longReply);
    EXPECT_EQ(parse({"--fault", "late-byte"}).fault, SimFault::lateByte);
}

TEST(SimOptionsTest, FaultCommandAndExtraBytes) {
    // The defaults are a fault command of -1 and one extra byte. Both hex with 0x and plain
    // decimal are accepted, as 0x17 and 2 show.
    EXPECT_EQ(parse({}).faultCommand, -1);
    EXPECT_EQ(parse({}).faultExtraBytes, 1);
    EXPECT_EQ(parse({"--fault-command", "0x17"}).faultCommand, 0x17);
    EXPECT_EQ(parse({"--fault-command", "2"}).faultCommand, 2);
    EXPECT_EQ(parse({"--fault-extra-bytes", "4992"}).faultExtraBytes, 4992);
}

TEST(SimOptionsTest, LateByteDelayAndWriteReplyForm) {
    EXPECT_EQ(parse({}).lateByteMs, 100);
    EXPECT_EQ(parse({"--late-byte-ms", "300"}).lateByteMs, 300);
    // A delay of 0 is within range; the error cases reject 60001.
    EXPECT_EQ(parse({"--late-byte-ms=0"}).lateByteMs, 0);
    EXPECT_EQ(parse({}).writeReply, WriteReply::plain);
    EXPECT_EQ(parse({"--write-reply", "framed"}).writeReply, WriteReply::framed);
    EXPECT_EQ(parse({"--write-reply=plain"}).writeReply, WriteReply::plain);
    // The usage text must list both options with their value words, the late-byte fault name, and
    // the two write-reply forms.
    const std::string usage = simUsage();
    for (const char* option : {"--late-byte-ms MS", "late-byte", "--write-reply FORM", "plain|framed"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
}

TEST(SimOptionsTest, HelpIsAFlag) { EXPECT_TRUE(parse({"--help"}).showHelp); }

TEST(SimOptionsTest, LogTelegramsIsAFlag) { EXPECT_TRUE(parse({"--log-telegrams"}).logTelegrams); }

struct BadArguments {
    std::vector<std::string> arguments;
    std::string named;  // what the message must name
};

// gtest prints a parameter through PrintTo. Each argument is cut to 20 characters, so the
// 1023-character device name does not flood the output, and the brackets make a leading space such
// as in ' 42' visible.
void PrintTo(const BadArguments& bad, std::ostream* out) {
    for (const std::string& argument : bad.arguments) {
        *out << "[" << argument.substr(0, 20) << "]";
    }
}

class SimOptionsErrorTest : public ::testing::TestWithParam<BadArguments> {};

// parse must throw, so reaching FAIL means it returned normally. Only invalid_argument is caught,
// so any other exception also fails the case.
TEST_P(SimOptionsErrorTest, ThrowsNamingTheProblemWithUsage) {
    try {
        parse(GetParam().arguments);
        FAIL() << "no exception";
    } catch (const std::invalid_argument& error) {
        std::string text = error.what();
        EXPECT_NE(text.find(GetParam().named), std::string::npos) << text;
        EXPECT_NE(text.find("usage: sensorsim"), std::string::npos) << text;
    }
}

// Among the cases: '--' is not taken as the end of options, ' 42' with a leading space is not a
// number, and 65536 is one past the largest port. --fw-version needs exactly four dot-separated
// parts of at most two digits, an empty value after '=' is rejected, and a value given to --help
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, SimOptionsErrorTest,
    ::testing::Values(BadArguments{{"--bogus"}, "unknown option '--bogus'"},
                      BadArguments{{"positional"}, "unexpected argument 'positional'"},
                      BadArguments{{"--"}, "unexpected argument"},
                      BadArguments{{"--tcp-port"}, "'--tcp-port' needs a value"},
                      BadArguments{{"--tcp-port", "65536"}, "--tcp-port"},
                      BadArguments{{"--tcp-port", "42x"}, "not a number"},
                      BadArguments{{"--tcp-port", " 42"}, "not a number"},
                      BadArguments{{"--uid", "xyz"}, "--uid"}, BadArguments{{"--uid", "123456789"}, "--uid"},
                      BadArguments{{"--fw-version", "2.10.a"}, "--fw-version"},
                      BadArguments{{"--fw-version", "2.100.a.0"}, "--fw-version"},
                      BadArguments{{"--fw-version", "2.10.a.0."}, "--fw-version"},
                      BadArguments{{"--item-number", "2147483648"}, "out of range"},
                      BadArguments{{"--serial-number", ""}, "--serial-number"},
                      BadArguments{{"--f-address", "-1"}, "--f-address"},
                      BadArguments{{"--reply-delay-ms", "60001"}, "--reply-delay-ms"},
                      BadArguments{{"--reply-segment", "0"}, "--reply-segment"},
                      BadArguments{{"--reply-segment", "1025"}, "--reply-segment"},
                      BadArguments{{"--segment-pause-ms", "1001"}, "--segment-pause-ms"},
                      BadArguments{{"--address", "localhost"}, "--address"},
                      BadArguments{{"--device-name", std::string(1023, 'n')}, "--device-name"},
                      BadArguments{{"--error-log-file="}, "--error-log-file"},
                      BadArguments{{"--fault", "sometimes"}, "unknown fault"},
                      BadArguments{{"--fault-command", "256"}, "out of range"},
                      BadArguments{{"--fault-extra-bytes", "0"}, "out of range"},
                      BadArguments{{"--late-byte-ms", "60001"}, "out of range"},
                      BadArguments{{"--write-reply", "both"}, "unknown write reply form"},
                      BadArguments{{"--help=yes"}, "takes no value"}),
    [](const ::testing::TestParamInfo<BadArguments>& info) {
        // The arguments' letters and digits, behind the case number that keeps names apart.
        std::string name = "case" + std::to_string(info.index);
        // Each name keeps only the letters and digits of an argument's first 24 characters, so the
        // long device name stays short. The case number in front keeps names apart when two cases
        // reduce to the same text, and an empty argument still adds its underscore.
        for (const std::string& argument : info.param.arguments) {
            name += '_';
            for (char c : argument.substr(0, 24)) {
                if (std::isalnum(static_cast<unsigned char>(c))) name += c;
            }
        }
        return name;
    });

TEST(SimOptionsTest, FwVersionPartsInTextOrder) {
    // Each part is read as hex, so '10' gives 0x10 and 'a' gives 0x0A. The status page shows these
    // same bytes in decimal, as 2.16.10.0.
    EXPECT_EQ(parseFwVersion("2.10.a.0"), (std::array<std::uint8_t, 4>{0x02, 0x10, 0x0A, 0x00}));
    EXPECT_EQ(parseFwVersion("FF.0.1.2"), (std::array<std::uint8_t, 4>{0xFF, 0x00, 0x01, 0x02}));
    // An empty part between two dots is rejected.
    EXPECT_THROW(parseFwVersion("1..2.3"), std::invalid_argument);
}

}  // namespace
