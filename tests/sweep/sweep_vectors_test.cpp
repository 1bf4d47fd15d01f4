// divider_sweep --vectors against the sweep's own runs and against
// divider_trace's verdicts, and the file's order, draw and options.
#include <cstdint>
#include <cstdio>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

// The third argument of run_program is what the program gets to read, as traced_verdict shows, so
// divider_sweep runs with no input and is steered by its arguments alone.
program_result sweep(const std::vector<std::string>& args) {
    return run_program(DIVIDER_SWEEP_PATH, args, "");
}

// One line of a vector file. The outcome is 0 for a pair that ends without error, 1 for one that
// reaches the fault pattern and 2 for one that never ends. The iteration depends on it: the one
// where the error shows, the one from which the remainder repeats, or, with no error, one past the
// last iteration divider_trace prints.
struct vector_fields {
    std::uint64_t dividend_word;
    std::uint64_t divisor_word;
    unsigned outcome;
    unsigned iteration;
};

// The vectors of a file, failing the test on any line that is not one.
std::vector<vector_fields> vectors_of(const std::string& text) {
    std::vector<vector_fields> vectors;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("//", 0) == 0) {
            continue;
        }
        unsigned long long a = 0, b = 0;
        unsigned outcome = 0, iteration = 0;
        int used = 0;
        // A vector is 16 + 1 + 16 + 1 + 1 + 1 + 2 = 38 characters. The widths in the format are
        // only upper limits, so the length and the position stored by %n are checked as well. %n
        // does not count towards sscanf's result, which is therefore 4. The iteration is read as
        // hex here, while the other outputs give it in decimal.
        const bool ok = line.size() == 38 &&
                        std::sscanf(line.c_str(), "%16llx %16llx %1x %2x%n", &a, &b, &outcome,
                                    &iteration, &used) == 4 &&
                        used == 38;
        // A bad line fails the test but is still stored, with zeros for the fields that were not
        // read, so the remaining lines get checked too.
        EXPECT_TRUE(ok) << "not a vector: '" << line << "'";
        vectors.push_back({a, b, outcome, iteration});
    }
    return vectors;
}

// The word divider_trace builds from a typed mantissa of `digits` digits.
std::uint64_t word_of(std::uint64_t typed, int digits) {
    // The typed digits become the top of a 60-bit field, with zeros below: 7f000 at 5 digits moves
    // up 40 bits to 07f0000000000000. More than 15 digits would make the shift count negative.
    return typed << 4 * (15 - digits);
}

std::uint64_t hex_value(const std::string& text) {
    return std::stoull(text, nullptr, 16);
}

// From divider_sweep's summary line: the fault pairs and those that never end.
std::pair<std::uint64_t, std::uint64_t> summary_counts(const std::string& err) {
    unsigned long long searched = 0, fault = 0, no_error = 0, endless = 0;
    EXPECT_EQ(std::sscanf(err.c_str(),
                          "divider_sweep: %llu pairs searched, %llu reach the fault pattern, "
                          "%llu end without error, %llu never end",
                          &searched, &fault, &no_error, &endless),
              4)
        << err;
    return {fault, endless};
}

// The plain sweep's runs serve as the reference. Each run is expanded into its single dividends,
// and each of these must be among the vectors with the same iteration. The totals are compared as
// well, so a fault vector outside the runs would not pass.
TEST(SweepVectors, HoldEveryFaultPairWithBothNeighboursAndEveryEndlessPair) {
    // Runs of several iterations, the edges of the range, and the line of
    // pairs that never end near dividend / divisor = 2/3.
    const std::uint64_t low = 0x7f000, high = 0x81fff;
    // 80000 / c0000 is exactly 2/3, and both values lie well inside these ranges.
    const std::vector<std::string> ranges = {"7f000-81fff", "b8000-c3fff"};
    const program_result runs = sweep(ranges);
    std::vector<std::string> args = {"--vectors"};
    args.insert(args.end(), ranges.begin(), ranges.end());
    const program_result vectors = sweep(args);
    ASSERT_EQ(runs.status, 0);
    ASSERT_EQ(vectors.status, 0) << vectors.err;
    EXPECT_EQ(summary_counts(vectors.err), summary_counts(runs.err));

    // Keyed by dividend, then divisor, the reverse of the file's order, which is checked with a
    // separate key below.
    std::map<std::pair<std::uint64_t, std::uint64_t>, vector_fields> by_pair;
    std::uint64_t faults = 0, endless = 0;
    std::tuple<std::uint64_t, std::uint64_t> previous{0, 0};
    for (const vector_fields& v : vectors_of(vectors.out)) {
        // Ordered by divisor, then by dividend, each pair once.
        const std::tuple<std::uint64_t, std::uint64_t> key{v.divisor_word, v.dividend_word};
        // The strict comparison rejects a repeated pair as well as a wrong order. The starting
        // value 0, 0 is below any real key, since the divisors start at b8000.
        EXPECT_LT(previous, key);
        previous = key;
        by_pair[{v.dividend_word, v.divisor_word}] = v;
        faults += v.outcome == 1;
        endless += v.outcome == 2;
    }
    const auto [want_faults, want_endless] = summary_counts(runs.err);
    EXPECT_EQ(faults, want_faults);
    EXPECT_EQ(endless, want_endless);
    ASSERT_GT(endless, 0u);

    std::istringstream in(runs.out);
    int lines = 0;
    // A run is four fields separated by spaces. The last is read only so that the next round
    // starts at the next run.
    for (std::string dividends, divisor, iteration, power;
         in >> dividends >> divisor >> iteration >> power;) {
        ++lines;
        const auto dash = dividends.find('-');
        const std::uint64_t first = hex_value(dividends.substr(0, dash));
        // A run of one dividend is written without a dash, and its first value is then its last as
        // well.
        const std::uint64_t last =
            dash == std::string::npos ? first : hex_value(dividends.substr(dash + 1));
        const std::uint64_t b = word_of(hex_value(divisor), 5);
        for (std::uint64_t a = first; a <= last; ++a) {
            const auto it = by_pair.find({word_of(a, 5), b});
            ASSERT_NE(it, by_pair.end()) << std::hex << a << " " << divisor;
            EXPECT_EQ(it->second.outcome, 1u);
            // The run's iteration is decimal text, whereas the vector's was parsed from hex, so
            // the two are compared as numbers.
            EXPECT_EQ(it->second.iteration, std::stoul(iteration))
                << std::hex << a << " " << divisor;
        }
        // Only the neighbour's presence is checked, whatever its outcome. A run that starts at
        // 7f000 or ends at 81fff has no neighbour on that side, as the search stops there. The two
        // limits must therefore match the dividend range given as text above.
        if (first > low) {
            EXPECT_TRUE(by_pair.count({word_of(first - 1, 5), b})) << "below " << dividends;
        }
        if (last < high) {
            EXPECT_TRUE(by_pair.count({word_of(last + 1, 5), b})) << "above " << dividends;
        }
    }
    // Without this, an empty list of runs would skip the loop and pass unnoticed.
    EXPECT_GT(lines, 10);
}

// divider_trace's verdict for a pair of words: outcome and iteration as a
// vector gives them.
std::pair<unsigned, unsigned> traced_verdict(std::uint64_t dividend_word,
                                             std::uint64_t divisor_word) {
    char input[40];
    // The low 60 bits as 15 hex digits are the reply that builds the word.
    std::snprintf(input, sizeof input, "%015llx\n%015llx\n",
                  static_cast<unsigned long long>(dividend_word),
                  static_cast<unsigned long long>(divisor_word));
    const program_result r = run_program(DIVIDER_TRACE_PATH, {}, input);
    EXPECT_EQ(r.status, 0);
    unsigned last_traced = 0, n = 0;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);) {
        // The suppressed field of binary digits is not counted, so a match returns 1. It needs at
        // least one 0 or 1 at the start of the line, so an error line cannot be taken for a traced
        // iteration.
        if (std::sscanf(line.c_str(), "%*32[01] iteration number %u", &n) == 1) {
            last_traced = n;
        } else if (std::sscanf(line.c_str(), "error on iteration number %u", &n) == 1) {
            return {1, n};
        } else if (std::sscanf(line.c_str(), "no end: the remainder repeats from iteration %u",
                               &n) == 1) {
            return {2, n};
        } else if (line == "end and most likely no error") {
            // This verdict carries no number, so it is derived from the trace: after a last
            // printed iteration of 5 the result is 0 and 6.
            return {0, last_traced + 1};
        }
    }
    ADD_FAILURE() << "no verdict in: " << r.out;
    return {9, 0};
}

// Each check starts divider_trace anew, so only the fault pairs and every twentieth line of the
// file are traced.
TEST(SweepVectors, AgreeWithDividerTraceOnASample) {
    const program_result r = sweep({"--vectors", "--random", "60", "8000-ffff", "8000-ffff"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<vector_fields> vectors = vectors_of(r.out);
    int traced[3] = {0, 0, 0};
    for (std::size_t i = 0; i < vectors.size(); ++i) {
        const vector_fields& v = vectors[i];
        // Every fault pair and a spread of the rest.
        if (v.outcome != 1 && i % 20 != 0) {
            continue;
        }
        const auto [outcome, iteration] = traced_verdict(v.dividend_word, v.divisor_word);
        EXPECT_EQ(outcome, v.outcome) << std::hex << v.dividend_word << " " << v.divisor_word;
        EXPECT_EQ(iteration, v.iteration) << std::hex << v.dividend_word << " " << v.divisor_word;
        ++traced[v.outcome];
    }
    // All fault vectors are traced, so this is the exact number of fault pairs in the two ranges.
    // The 60 drawn pairs cannot raise it, because the file already holds every fault pair and
    // writes a pair once.
    EXPECT_EQ(traced[1], 31);
    EXPECT_GT(traced[0], 10);
    EXPECT_GT(traced[2], 10);
}

// The output for one thread is the yardstick, and the other runs are compared with it character by
// character. The heading therefore cannot mention the thread count or the shard.
TEST(SweepVectors, SameOnAnyThreadsAndShardsJoinedAreTheWhole) {
    const std::vector<std::string> common = {"--vectors", "--random",    "500",        "--seed",
                                             "7",         "7f000-81fff", "b8000-c3fff"};
    auto with = [&](std::vector<std::string> more) {
        more.insert(more.end(), common.begin(), common.end());
        const program_result r = sweep(more);
        EXPECT_EQ(r.status, 0) << r.err;
        return r.out;
    };
    const std::string whole = with({"-j", "1"});
    EXPECT_EQ(
        whole.rfind("// divider_sweep --vectors 7f000-81fff b8000-c3fff --random 500 --seed 7\n"
                    "// DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION",
                    0),
        0u)
        << whole.substr(0, 200);
    EXPECT_EQ(with({"-j", "8"}), whole);
    // Joining works only if the shards come in order and the heading is not repeated: a second
    // copy in the middle would break the match.
    EXPECT_EQ(with({"--shard", "1/3"}) + with({"--shard", "2/3"}) + with({"--shard", "3/3"}),
              whole);
    // Another seed draws other pairs; no draw leaves the rest as they were.
    std::vector<std::string> other = common;
    // Index 4 is the value that follows --seed in the common arguments.
    other[4] = "8";
    const program_result reseeded = sweep(other);
    EXPECT_NE(reseeded.out, whole);
    // The drawn pairs come on top of the rest, a pair met twice written once.
    const program_result plain = sweep({"--vectors", "7f000-81fff", "b8000-c3fff"});
    std::set<std::string> in_whole;
    std::istringstream lines(whole);
    for (std::string line; std::getline(lines, line);) {
        in_whole.insert(line);
    }
    std::istringstream plain_lines(plain.out);
    for (std::string line; std::getline(plain_lines, line);) {
        // Comment lines are left out because the heading names the options, which differ between
        // the two files.
        EXPECT_TRUE(line.rfind("//", 0) == 0 || in_whole.count(line)) << line;
    }
    // The plain vectors are all among the whole, so the difference is the number of pairs the draw
    // added. Up to 10 of the 500 may be lost to pairs drawn twice or present already. Were the
    // whole file the smaller one, the unsigned difference would wrap to a huge value and fail the
    // upper limit.
    const std::size_t drawn = vectors_of(whole).size() - vectors_of(plain.out).size();
    EXPECT_LE(drawn, 500u);
    EXPECT_GE(drawn, 490u);
}

TEST(SweepVectors, WrittenToAFileAsToStandardOutput) {
    scratch_folder folder("sweep_vectors");
    const std::string file = folder.path + "/vectors.txt";
    const program_result out =
        sweep({"--vectors", "--random", "100", "7f000-81fff", "b8000-c3fff"});
    const program_result to_file =
        sweep({"--vectors", "--random", "100", "-o", file, "7f000-81fff", "b8000-c3fff"});
    ASSERT_EQ(to_file.status, 0) << to_file.err;
    // Neither command gives a seed, so equality also needs the default draw to be the same in each
    // run, and the heading to leave out the -o option.
    EXPECT_EQ(read_file(file), out.out);
}

// A refusal means exit status 2, the exact message on standard error and nothing on standard
// output, so no partial vector file is left behind. The pair count tried is one above the limit.
// The seed -1 must be refused as text, since the usual unsigned conversions would wrap it to
// 18446744073709551615, which is itself a permitted seed.
TEST(SweepVectors, OptionsThatDoNotFitAreRefused) {
    const struct {
        std::vector<std::string> args;
        const char* message;
    } cases[] = {
        {{"--random", "5", "8000", "8000"},
         "divider_sweep: --random and --seed draw test vectors: they need --vectors\n"},
        {{"--seed", "5", "--count", "8000", "8000"},
         "divider_sweep: --random and --seed draw test vectors: they need --vectors\n"},
        {{"--vectors", "--count", "8000", "8000"},
         "divider_sweep: --by-divisor, --count, --by-iteration and --vectors exclude each other\n"},
        {{"--vectors", "--random", "100000001", "8000", "8000"},
         "divider_sweep: bad pair count '100000001': expected a whole number from 0 to "
         "100000000\n"},
        {{"--vectors", "--seed", "-1", "8000", "8000"},
         "divider_sweep: bad seed '-1': expected a whole number from 0 to "
         "18446744073709551615\n"},
    };
    for (const auto& c : cases) {
        const program_result r = sweep(c.args);
        EXPECT_EQ(r.status, 2) << c.args[0];
        EXPECT_EQ(r.err, c.message);
        EXPECT_EQ(r.out, "");
    }
}

} // namespace
