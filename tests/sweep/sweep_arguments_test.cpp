// divider_sweep's arguments: each mistake named in one line with status 2,
// and --help and --version.
#include <chrono>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <poll.h>
#include <pty.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

// Runs the sweep program as a child process and checks what its command line accepts and refuses.
// Each test passes an argument list to the helper below, which starts the program with empty
// standard input, then compares the exit status, standard output and standard error it gets back.
// Bad arguments go through one table and one loop, while the help and version requests have a test
// of their own. The cases share no state, so their order does not matter.
program_result sweep(const std::vector<std::string>& args, const char* stdout_path = nullptr) {
    return run_program(DIVIDER_SWEEP_PATH, args, "", stdout_path);
}

TEST(SweepCommand, BadArgumentsAreNamed) {
    // A new mistake needs only a new row. Some rows sit just past a limit: 8000000000000000 has 16
    // digits where 15 are allowed, and 4294967296 is one more than the largest shard count. Others
    // fix how options are read: after "--", "-8" is an operand and so a bad range, and "-xq" and
    // "-qx" must both blame "-x", wherever it stands in the cluster.
    const struct {
        std::vector<std::string> args;
        // The start of the expected error, not always all of it. Several range rows stop at "(",
        // because the first bad-dividends row already spells out the rule that follows.
        const char* message;
    } cases[] = {
        {{"8000-ffff"}, "divider_sweep: expected two operands, DIVIDENDS and DIVISORS"},
        {{"8000-ffff", "8000-ffff", "8"}, "divider_sweep: expected two operands"},
        // Each range names the rule it breaks.
        {{"8000-fff", "8000"},
         "divider_sweep: bad dividends '8000-fff': FIRST has 4 digits and LAST 3 (FIRST or "
         "FIRST-LAST: 1 to 15 hex digits, the same number at both ends)"},
        {{"8000", "0x8000"}, "divider_sweep: bad divisors '0x8000': 'x' is not a hex digit ("},
        {{"9000-8fff", "8"},
         "divider_sweep: bad dividends '9000-8fff': FIRST is greater than LAST ("},
        {{"8", "8000000000000000"},
         "divider_sweep: bad divisors '8000000000000000': 16 digits: at most 15 ("},
        {{"", "8"}, "divider_sweep: bad dividends '': empty ("},
        {{"8-", "8"}, "divider_sweep: bad dividends '8-': LAST is empty ("},
        {{"--", "-8", "8"}, "divider_sweep: bad dividends '-8': FIRST is empty ("},
        {{"8", "8-9-a"}, "divider_sweep: bad divisors '8-9-a': '-' is not a hex digit ("},
        {{"8", "8 9"}, "divider_sweep: bad divisors '8 9': the byte 0x20 is not a hex digit ("},
        {{"-j", "0", "8", "8"}, "divider_sweep: bad thread count '0': expected a whole number"},
        {{"--threads=x", "8", "8"}, "divider_sweep: bad thread count 'x'"},
        {{"--shard", "5/4", "8", "8"}, "divider_sweep: bad shard '5/4': expected K/N"},
        {{"--shard", "0/4", "8", "8"}, "divider_sweep: bad shard '0/4'"},
        {{"--shard", "1/", "8", "8"}, "divider_sweep: bad shard '1/'"},
        {{"--shard", "1/4294967296", "8", "8"},
         "divider_sweep: bad shard '1/4294967296': expected K/N with 1 <= K <= N <= 4294967295"},
        {{"--frobnicate", "8", "8"}, "divider_sweep: unknown option '--frobnicate'"},
        {{"--cout", "8", "8"}, "divider_sweep: unknown option '--cout': did you mean '--count'?"},
        {{"--shardplan=4", "8", "8"},
         "divider_sweep: unknown option '--shardplan': did you mean '--shard-plan'?"},
        {{"-x", "8", "8"}, "divider_sweep: unknown option '-x'"},
        {{"-xq", "8", "8"}, "divider_sweep: unknown option '-x'"},
        {{"-qx", "8", "8"}, "divider_sweep: unknown option '-x'"},
        {{"--count=yes", "8", "8"}, "divider_sweep: option '--count' takes no value"},
        {{"8", "8", "-j"}, "divider_sweep: option '-j' expects a value"},
        {{"8", "8", "-qj"}, "divider_sweep: option '-j' expects a value"},
        {{"8", "8", "--shard"}, "divider_sweep: option '--shard' expects a value"},
        {{"-o", "", "8", "8"}, "divider_sweep: bad output file ''"},
        {{"--shard-plan", "0", "8", "8"}, "divider_sweep: bad shard count '0'"},
        {{"--shard-plan", "99999999999999999999999", "8", "8"},
         "divider_sweep: bad shard count '99999999999999999999999': expected a whole number from 1 "
         "to 4294967295"},
        {{"--shard-plan", "4", "--shard", "1/4", "8", "8"}, "divider_sweep: --shard-plan prints"},
        {{"--shard-plan", "4", "-o", "x", "8", "8"}, "divider_sweep: --shard-plan prints"},
        {{"--shard-plan", "4", "--plan", "x", "8", "8"}, "divider_sweep: --shard-plan prints"},
        {{"--plan", "x", "8", "8"},
         "divider_sweep: --plan gives the divisors of one shard: it needs --shard K/N"},
        {{"--plan=", "--shard", "1/2", "8", "8"}, "divider_sweep: bad plan file ''"},
        {{"--count", "--by-divisor", "8", "8"},
         "divider_sweep: --by-divisor, --count, --by-iteration and --vectors exclude"},
        {{"--by-iteration", "--count", "8", "8"},
         "divider_sweep: --by-divisor, --count, --by-iteration and --vectors exclude"},
        {{"--map-size", "0", "8", "8"}, "divider_sweep: bad map size '0': expected a whole number"},
        {{"--map-size=4097", "8", "8"}, "divider_sweep: bad map size '4097'"},
        {{"--map=", "8", "8"}, "divider_sweep: bad map file ''"},
    };
    for (const auto& c : cases) {
        const program_result r = sweep(c.args);
        // Status 2 means a refused command line; a run that fails later, as on a write error, ends
        // with 1. EXPECT rather than ASSERT lets the remaining rows run after a mismatch.
        EXPECT_EQ(r.status, 2) << c.message;
        // Nothing may reach standard output, where a script would take it for results.
        EXPECT_EQ(r.out, "") << c.message;
        // With a start position of 0, rfind can match only at the very beginning, so this is a
        // prefix test: 0 on a match, npos otherwise.
        EXPECT_EQ(r.err.rfind(c.message, 0), 0u) << r.err;
        // The prefix test would miss extra text after the message, such as a second error or a
        // usage page; the line count catches it.
        EXPECT_EQ(lines_of(r.err).size(), 1u) << r.err;
    }
}

TEST(SweepCommand, HelpAndVersion) {
    const program_result help = sweep({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out.rfind("usage: divider_sweep [options] DIVIDENDS DIVISORS\n", 0), 0u);
    // Help that was asked for is normal output, so standard error stays empty, the reverse of the
    // error cases.
    EXPECT_EQ(help.err, "");
    // Only the usage line is spelled out above; comparing the whole text here holds the short
    // option to the same help without copying it into the test.
    EXPECT_EQ(sweep({"-h"}).out, help.out);
    const program_result version = sweep({"--version"});
    EXPECT_EQ(version.status, 0);
    // The version macro must expand to a string literal, since it is joined to its neighbours at
    // compile time. The comparison is exact, so any extra line fails.
    EXPECT_EQ(version.out, "divider_sweep " DIVIDER_VERSION "\n");
}

} // namespace
