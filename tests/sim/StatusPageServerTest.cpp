// The simulated sensor's status page, fetched with curl as a browser would.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <memory>
#include <string>

#include "sim/Sensor.h"

namespace {

struct Fetched {
    int status = 0;
    std::string body;
};

// GET (or HEAD) http://127.0.0.1:<port><path> with curl; the status code and the body.
Fetched fetch(std::uint16_t port, const std::string& path, bool head = false) {
    // -o - sends the body (or, with -I, the headers) to stdout. -w appends a newline and the
    // status code, so the code is whatever follows the last newline. --max-time keeps a server
    // that never answers from hanging the test.
    const std::string command = std::string("curl -s --max-time 10 ") + (head ? "-I " : "") +
                                "-o - -w '\\n%{http_code}' 'http://127.0.0.1:" + std::to_string(port) + path +
                                "'";
    // pclose is the deleter, so curl is waited for when the pipe goes out of scope. If popen
    // fails, the loop is skipped and the status stays 0.
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::string output;
    std::array<char, 4096> chunk;
    while (pipe && !std::feof(pipe.get())) {
        const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe.get());
        output.append(chunk.data(), n);
    }
    Fetched result;
    const std::size_t last = output.rfind('\n');
    // No newline at all means curl produced no output. The status then stays 0, which fails the
    // callers' comparisons.
    if (last == std::string::npos) return result;
    result.status = std::stoi(output.substr(last + 1));
    result.body = output.substr(0, last);
    return result;
}

SimOptions loopbackOptions() {
    SimOptions options;
    // Ports of 0 let the system pick free ones, so tests do not clash. statusPage().port() gives
    // the port that was chosen.
    options.tcpPort = 0;
    options.httpPort = 0;
    options.deviceName = "press-7";
    options.uid = 0x8a1b2c01;
    options.fwVersion = "2.10.a.0";
    options.itemNumber = 1084210;
    options.serialNumber = 99123;
    options.fAddress = 321;
    return options;
}

}  // namespace

TEST(StatusPageServer, DataPageShowsTheIdentity) {
    Sensor sensor(loopbackOptions());
    ASSERT_TRUE(sensor.start());
    const Fetched page = fetch(sensor.statusPage().port(), "/data.shtml");
    EXPECT_EQ(page.status, 200);
    for (const char* field : {"press-7", "0x8a1b2c01", "2.16.10.0", "1084210", "99123", "321"}) {
        EXPECT_NE(page.body.find(field), std::string::npos) << field << " missing in\n" << page.body;
    }
}

TEST(StatusPageServer, PageFollowsTheStoredValues) {
    Sensor sensor(loopbackOptions());
    ASSERT_TRUE(sensor.start());
    // Changing device memory after start changes the next page. The page is therefore built from
    // memory on each request, not from the start options.
    sensor.memory().writeU16(DeviceMemory::kFAddressAddress, 4711);
    EXPECT_NE(fetch(sensor.statusPage().port(), "/data.shtml").body.find("4711"), std::string::npos);
}

TEST(StatusPageServer, EveryOtherPathIsNotFound) {
    Sensor sensor(loopbackOptions());
    ASSERT_TRUE(sensor.start());
    const std::uint16_t port = sensor.statusPage().port();
    const struct {
        const char* path;
        int status;
    } cases[] = {
        {"/data.shtml", 200}, {"/data.shtml?refresh=1", 200}, {"/", 404},           {"/index.html", 404},
        {"/data.shtm", 404},  {"/data.shtml/", 404},          {"/DATA.SHTML", 404},
    };
    for (const auto& c : cases) EXPECT_EQ(fetch(port, c.path).status, c.status) << c.path;
    EXPECT_EQ(fetch(port, "/data.shtml", true).status, 200);
    // Only 200 answers are counted: the two 200 GETs in the table plus the HEAD make 3, and the
    // five 404s add nothing.
    EXPECT_EQ(sensor.statusPage().pagesServed(), 3u);
}

TEST(StatusPageServer, NamesAreShownAsText) {
    StatusPageServer::Identity identity;
    identity.deviceName = "<script>x</script>&";
    const std::string page = StatusPageServer::page(identity);
    EXPECT_EQ(page.find("<script>"), std::string::npos);
    // page() is static and takes only an Identity, so escaping is checked without a server. '<',
    // '>' and '&' must all appear as entities.
    EXPECT_NE(page.find("&lt;script&gt;x&lt;/script&gt;&amp;"), std::string::npos);
}
