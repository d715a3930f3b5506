/*
 * Tests diagnostic line routing. writeDiagnostic hands each line to the innermost
 * ScopedDiagnosticSink in scope; with none, it writes the line plus a newline to standard output
 * or standard error according to its stream. Ending a sink restores the one before it. A refused
 * TcpHandler connect produces a real library line. Concurrent writers must never split or
 * interleave a line.
 */
#include "net/Diagnostics.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "net/TcpHandler.h"
#include "tests/ParamName.h"
#include "tests/net/LoopbackAddress.h"

namespace {

using Line = std::pair<DiagnosticStream, std::string>;

// lines is declared before sink, so the sink is constructed after the vector it appends to and
// destroyed before it.
struct CapturedLines {
    std::vector<Line> lines;
    ScopedDiagnosticSink sink{
        [this](DiagnosticStream stream, std::string_view line) { lines.emplace_back(stream, line); }};
};

// No peer listens on a loopback address of its own, so the connect is refused at once.
void connectToNobody() { TcpHandler handler(uniqueLoopbackAddress(), TcpHandler::commandPort); }

// The lines are copied while the sink is still installed. Empty captured streams show that a sink
// takes the line instead of the stream.
TEST(Diagnostics, CapturingSinkTakesALibraryLineAndTheStreamGetsNothing) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    std::vector<Line> captured;
    {
        CapturedLines capture;
        connectToNobody();
        captured = capture.lines;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(captured, (std::vector<Line>{{DiagnosticStream::standardError, "Error connecting to server"}}));
}

// While inner exists, outer receives nothing. Once inner ends, the next line goes to outer again.
TEST(Diagnostics, EndedCaptureGivesTheLinesBackToThePreviousSink) {
    CapturedLines outer;
    {
        CapturedLines inner;
        writeDiagnostic(DiagnosticStream::standardOutput, "inner");
        EXPECT_EQ(inner.lines, (std::vector<Line>{{DiagnosticStream::standardOutput, "inner"}}));
    }
    writeDiagnostic(DiagnosticStream::standardOutput, "outer");
    EXPECT_EQ(outer.lines, (std::vector<Line>{{DiagnosticStream::standardOutput, "outer"}}));
}

// expectedOut and expectedErr are the exact bytes each standard stream must receive.
struct DefaultCase {
    const char* name;
    DiagnosticStream stream;
    std::string line;
    std::string expectedOut;
    std::string expectedErr;
};

void PrintTo(const DefaultCase& c, std::ostream* os) { *os << c.name; }

class DefaultDiagnostics : public testing::TestWithParam<DefaultCase> {};

TEST_P(DefaultDiagnostics, GoToTheirOwnStreamByteForByte) {
    const DefaultCase& c = GetParam();
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    writeDiagnostic(c.stream, c.line);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.expectedOut);
    EXPECT_EQ(err, c.expectedErr);
}

// A newline is always appended, an embedded newline is passed through unchanged, and an empty line
// still writes "\n".
INSTANTIATE_TEST_SUITE_P(Cases, DefaultDiagnostics,
                         testing::Values(DefaultCase{"StandardOutput", DiagnosticStream::standardOutput,
                                                     "kel not set", "kel not set\n", ""},
                                         DefaultCase{"StandardError", DiagnosticStream::standardError,
                                                     "Error binding socket", "", "Error binding socket\n"},
                                         DefaultCase{"EmbeddedBreak", DiagnosticStream::standardError,
                                                     "22\nsocket", "", "22\nsocket\n"},
                                         DefaultCase{"Empty", DiagnosticStream::standardOutput, "", "\n",
                                                     ""}),
                         PrintedParamName());

// The same refused connect as above, now with no sink, so the line reaches standard error.
TEST(Diagnostics, FailedConnectWithoutSinkWritesItsLineToStandardError) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    connectToNobody();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(err, "Error connecting to server\n");
}

// Four threads each write 500 copies of a line unique to that thread. Any interleaving inside a
// line would produce a text missing from expected, or alter the counts.
TEST(Diagnostics, LinesFromSeveralThreadsStayWhole) {
    constexpr int threads = 4;
    constexpr int linesPerThread = 500;
    testing::internal::CaptureStderr();
    {
        std::vector<std::thread> writers;
        for (int t = 0; t < threads; ++t)
            writers.emplace_back([t] {
                const std::string line = "writer " + std::to_string(t) + std::string(100, 'x');
                for (int i = 0; i < linesPerThread; ++i)
                    writeDiagnostic(DiagnosticStream::standardError, line);
            });
        for (auto& writer : writers) writer.join();
    }
    const std::string err = testing::internal::GetCapturedStderr();
    std::map<std::string, int> seen;
    std::size_t start = 0;
    // Splits the captured output at each newline and counts how often every line occurs.
    for (std::size_t end; (end = err.find('\n', start)) != std::string::npos; start = end + 1)
        ++seen[err.substr(start, end - start)];
    // Fails if anything trails the last newline, meaning a partial line was written.
    EXPECT_EQ(start, err.size());
    std::map<std::string, int> expected;
    for (int t = 0; t < threads; ++t)
        expected["writer " + std::to_string(t) + std::string(100, 'x')] = linesPerThread;
    EXPECT_EQ(seen, expected);
}

}  // namespace
