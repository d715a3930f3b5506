// The loader's command-line options: values taken, bad values refused with the usage.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "sim/SimOptions.h"
#include "tests/ParamName.h"

namespace {
// Builds argv as main would receive it, with the program name first and a null pointer after the
// last argument; argc counts only the strings.
SimOptions parse(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), "sensorsim");
    std::vector<char*> argv;
    // The pointers refer into arguments, which outlives the parseSimOptions call.
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    return parseSimOptions(static_cast<int>(arguments.size()), argv.data());
}
}  // namespace

TEST(LoaderOptions, TakesPathAndFault) {
    // Options are accepted both as "--name value" and as "--name=value".
    const SimOptions options =
        parse({"--image-path", "out/image.bin", "--loader-fault=drop-acks", "--loader-drop-acks", "6"});
    EXPECT_EQ(options.imagePath, "out/image.bin");
    EXPECT_EQ(options.loaderFault, LoaderFault::dropAcks);
    EXPECT_EQ(options.loaderDropAcks, 6);
    // With no options, loaderFault defaults to none.
    EXPECT_EQ(parse({}).loaderFault, LoaderFault::none);
}

TEST(LoaderOptions, TakesALoaderThatNeverAsksAndItsTimeToComeBack) {
    const SimOptions options = parse({"--loader-fault", "no-bootp", "--loader-return-ms", "1500"});
    EXPECT_EQ(options.loaderFault, LoaderFault::noBootp);
    EXPECT_EQ(options.loaderReturnMs, 1500);
    // With no options, loaderReturnMs defaults to 0.
    EXPECT_EQ(parse({}).loaderReturnMs, 0);
}

class BadLoaderOption : public ::testing::TestWithParam<std::vector<std::string>> {};

// Each bad value must throw std::invalid_argument whose message contains the usage line.
TEST_P(BadLoaderOption, IsRefusedWithTheUsage) {
    try {
        parse(GetParam());
        FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find("usage: sensorsim"), std::string::npos);
    }
}

// With 6 and 1500 accepted above, these cases set the edges: 0 and 101 for drop-acks and -1 and
// 600001 for return-ms; an empty path after "=" and an unknown fault name are refused as well.
INSTANTIATE_TEST_SUITE_P(Values, BadLoaderOption,
                         ::testing::Values(std::vector<std::string>{"--image-path="},
                                           std::vector<std::string>{"--loader-fault", "loud"},
                                           std::vector<std::string>{"--loader-drop-acks", "0"},
                                           std::vector<std::string>{"--loader-drop-acks", "101"},
                                           std::vector<std::string>{"--loader-return-ms", "-1"},
                                           std::vector<std::string>{"--loader-return-ms", "600001"}),
                         PrintedParamName());
