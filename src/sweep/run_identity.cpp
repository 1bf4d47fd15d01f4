// A run as text: what a record must match to resume it, and the header of
// a file of vectors.
#include "run_identity.hpp"

#include <string>

#include "divisor_slices.hpp"
#include "mantissa_text.hpp"

namespace {

const char* mode_name(report_mode mode) {
    switch (mode) {
    case report_mode::runs:
        return "runs";
    case report_mode::count:
        return "count";
    case report_mode::by_iteration:
        return "by-iteration";
    case report_mode::vectors:
        return "vectors";
    default:
        return "by-divisor";
    }
}

// The random draw of a run of vectors, as its options say it.
std::string draw_text(const sweep_options& o) {
    if (o.mode != report_mode::vectors || o.random_pairs == 0) {
        return "";
    }
    return " --random " + std::to_string(o.random_pairs) + " --seed " + std::to_string(o.seed);
}

// How the divisors are cut into slices, as a record says it: the words
// of the cuts that were never capped are kept, so that their runs resume.
std::string cut_text(mantissa_range divisors, std::uint64_t shards) {
    std::string text = " units " + std::to_string(slices_wanted);
    if (const int bits = cut_slice_bits(divisors, shards);
        slice_bits(divisors, slices_wanted) > bits) {
        text += " of 2^" + std::to_string(bits);
    }
    return text;
}

} // namespace

// Whether each slice's lines go to the output as it is committed, or the
// output is a total written at the end.
// The comments that open a file of vectors; $readmemh skips them.
std::string vector_header(const sweep_options& o) {
    return "// divider_sweep --vectors " +
           range_text(o.dividends.first, o.dividends.last, o.dividends.digits) + " " +
           range_text(o.divisors.first, o.divisors.last, o.divisors.digits) + draw_text(o) +
           "\n// DIVIDEND_WORD DIVISOR_WORD OUTCOME ITERATION; OUTCOME 1: reaches the fault "
           "pattern, 0: ends without error, 2: never ends\n";
}

// What a record must match for a run to resume it.
std::string search_description(const sweep_options& o) {
    return range_text(o.dividends.first, o.dividends.last, o.dividends.digits) + " " +
           range_text(o.divisors.first, o.divisors.last, o.divisors.digits) + " " +
           mode_name(o.mode) + draw_text(o) + " shard " + std::to_string(o.shard) + "/" +
           std::to_string(o.shards) + " map " +
           (o.map_path ? std::to_string(o.map_size) : std::string("none")) +
           cut_text(o.divisors, o.shards);
}
