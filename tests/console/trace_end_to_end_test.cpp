// divider_trace end to end: whole sessions against golden transcripts.
#include <string>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

using namespace std::string_literals;

std::string golden(const std::string& name) {
    return read_file(GOLDEN_DIR "/" + name + ".out");
}

struct session_case {
    const char* name;
    std::string input;
    const char* golden; // expected standard output, whole
};

void PrintTo(const session_case& c, std::ostream* os) {
    *os << c.name;
}

class TraceSession : public testing::TestWithParam<session_case> {};

TEST_P(TraceSession, WritesTheWholeExpectedOutput) {
    const session_case& c = GetParam();
    const std::string expected = golden(c.golden);
    ASSERT_FALSE(expected.empty());
    const program_result r = run_program(DIVIDER_TRACE_PATH, {}, c.input);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, expected);
}

const std::string long_tail(10'000'000, '7');

INSTANTIATE_TEST_SUITE_P(
    Inputs, TraceSession,
    testing::Values(session_case{"FaultPair", "800bf6\nbffffc\n", "800bf6_bffffc"},
                    session_case{"LeavesAtOnce", "8\n8\n", "8_8"},
                    session_case{"EndlessPath", "8\nc\n", "8_c"},
                    session_case{"BothRepliesOnOneLine", "800bf6 bffffc\n", "800bf6_bffffc"},
                    session_case{"FortyCharacterToken",
                                 "800bf6000000000ffffffffffffffffffffffffff\nbffffc\n",
                                 "800bf6_bffffc"},
                    session_case{"CarriageReturns", "800bf6\r\nbffffc\r\n", "800bf6_bffffc"},
                    // Starting values are 800bf6 and bffffc; a reply never given keeps them.
                    session_case{"NoReply", "", "800bf6_bffffc"},
                    session_case{"OnlyWhiteSpace", " \n\t\r\n", "800bf6_bffffc"},
                    session_case{"OneReply", "8\n", "8_bffffc"},
                    session_case{"TenMegabyteToken", "800000000000000" + long_tail + " c", "8_c"},
                    // NUL and 0x1A are ordinary characters: the dividend's high field
                    // yields no number and keeps its starting value.
                    session_case{"NulAndSubstitute", "\0\x1a c\n"s, "800bf6_c"}),
    [](const testing::TestParamInfo<session_case>& info) { return info.param.name; });

// A full disk, output that takes nothing, and output that fails only at
// its close: each is reported, and the status says so.
TEST(TraceOutput, WriteErrorIsReportedAndFails) {
    const std::string input = "800bf6\nbffffc\n";
    const struct {
        const char* how;
        program_result r;
        const char* reason;
    } cases[] = {
        {"full", run_program(DIVIDER_TRACE_PATH, {}, input, "/dev/full"),
         "No space left on device"},
        {"zero", run_with_failing_output(DIVIDER_TRACE_PATH, {}, input, "zero"),
         "Input/output error"},
        {"close", run_with_failing_output(DIVIDER_TRACE_PATH, {}, input, "close"),
         "Input/output error"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.r.status, 1) << c.how;
        EXPECT_EQ(c.r.err, std::string("divider_trace: write error: ") + c.reason + "\n") << c.how;
    }
}

TEST(TraceOutput, ArgumentsAreIgnored) {
    const program_result r = run_program(DIVIDER_TRACE_PATH, {"--help", "x"}, "8 8");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, golden("8_8"));
}

} // namespace
