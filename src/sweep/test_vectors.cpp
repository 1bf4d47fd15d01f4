// The test vectors' lines: fault pairs, pairs that never end, their
// neighbours and random pairs (test_vectors.hpp).
#include "test_vectors.hpp"

#include <algorithm>
#include <cstdio>

#include "typed_mantissa.hpp"

namespace {

// splitmix64: a 64-bit state stepped by a constant, its output mixed. Small,
// fast and the same everywhere, which is all a reproducible draw needs.
struct draw_state {
    std::uint64_t state;
};

std::uint64_t next_draw(draw_state& d) {
    d.state += 0x9E3779B97F4A7C15u;
    std::uint64_t z = d.state;
    z = (z ^ z >> 30) * 0xBF58476D1CE4E5B9u;
    z = (z ^ z >> 27) * 0x94D049BB133111EBu;
    return z ^ z >> 31;
}

// Uniform in 0 .. size - 1 (size >= 1), by the high half of a 128-bit
// product, drawing again in the few cases that would favour low values.
std::uint64_t draw_below(draw_state& d, std::uint64_t size) {
    const std::uint64_t floor = (0 - size) % size; // 2^64 mod size
    for (;;) {
        const u128 product = u128{next_draw(d)} * size;
        if (static_cast<std::uint64_t>(product) >= floor) {
            return static_cast<std::uint64_t>(product >> 64);
        }
    }
}

// Dividends first .. last of one divisor, to be written.
struct dividend_span {
    std::uint64_t divisor;
    std::uint64_t first;
    std::uint64_t last;
    friend constexpr auto operator<=>(dividend_span, dividend_span) = default;
};

// Each block's dividends widened by one at each end within the range, for
// every divisor of the block that lies in the slice.
void add_spans(const std::vector<pair_block>& blocks, mantissa_range dividends,
               mantissa_range divisors, std::vector<dividend_span>& spans) {
    for (const pair_block& b : blocks) {
        const std::uint64_t first =
            b.dividend_first > dividends.first ? b.dividend_first - 1 : dividends.first;
        const std::uint64_t last =
            b.dividend_last < dividends.last ? b.dividend_last + 1 : dividends.last;
        const std::uint64_t from = std::max(b.divisor_first, divisors.first);
        const std::uint64_t to = std::min(b.divisor_last, divisors.last);
        for (std::uint64_t d = from; d <= to; ++d) {
            spans.push_back({d, first, last});
        }
    }
}

} // namespace

std::string vector_line(std::uint64_t dividend_word, std::uint64_t divisor_word,
                        vector_verdict verdict) {
    char line[48];
    const int n = std::snprintf(line, sizeof line, "%016llx %016llx %x %02x\n",
                                static_cast<unsigned long long>(dividend_word),
                                static_cast<unsigned long long>(divisor_word),
                                static_cast<unsigned>(verdict.outcome), verdict.iteration);
    return std::string(line, static_cast<std::size_t>(n));
}

std::vector<typed_pair> random_pairs(mantissa_range dividends, mantissa_range divisors,
                                     std::uint64_t count, std::uint64_t seed) {
    draw_state d{seed};
    std::vector<typed_pair> pairs;
    pairs.reserve(count);
    for (std::uint64_t i = 0; i < count; ++i) {
        // The dividend first, then the divisor: the order of the draws is
        // part of what a seed means.
        const std::uint64_t a = dividends.first + draw_below(d, range_size(dividends));
        const std::uint64_t b = divisors.first + draw_below(d, range_size(divisors));
        pairs.push_back({b, a});
    }
    std::sort(pairs.begin(), pairs.end());
    return pairs;
}

std::span<const typed_pair> pairs_in_slice(const std::vector<typed_pair>& sorted,
                                           mantissa_range divisors) {
    const auto from = std::lower_bound(sorted.begin(), sorted.end(), typed_pair{divisors.first, 0});
    auto to = from;
    while (to != sorted.end() && to->divisor <= divisors.last) {
        ++to;
    }
    return {from, to};
}

namespace {

// Calls `span(divisor, first, last)` for the dividends of each divisor to
// be written, in order, each pair once: spans of one divisor that overlap
// or touch are joined.
template <typename visit>
void for_each_vector_span(const std::vector<pair_block>& faults,
                          const std::vector<pair_block>& endless, mantissa_range dividends,
                          mantissa_range divisors, std::span<const typed_pair> random,
                          visit&& span) {
    std::vector<dividend_span> spans;
    add_spans(faults, dividends, divisors, spans);
    add_spans(endless, dividends, divisors, spans);
    std::sort(spans.begin(), spans.end());
    // The random pairs, sorted already, are merged in rather than copied:
    // there may be a hundred million of them.
    std::size_t i = 0, r = 0;
    const auto as_span = [](typed_pair p) {
        return dividend_span{p.divisor, p.dividend, p.dividend};
    };
    const auto random_first = [&] {
        return r < random.size() && (i == spans.size() || as_span(random[r]) < spans[i]);
    };
    const auto more = [&] { return i < spans.size() || r < random.size(); };
    const auto peek = [&] { return random_first() ? as_span(random[r]) : spans[i]; };
    const auto next_span = [&] {
        const dividend_span next = peek();
        random_first() ? ++r : ++i;
        return next;
    };
    while (more()) {
        const dividend_span first = next_span();
        std::uint64_t last = first.last;
        while (more() && peek().divisor == first.divisor && peek().first <= last + 1) {
            last = std::max(last, next_span().last);
        }
        span(first.divisor, first.first, last);
    }
}

} // namespace

std::uint64_t vector_lines_size(const std::vector<pair_block>& faults,
                                const std::vector<pair_block>& endless, mantissa_range dividends,
                                mantissa_range divisors, std::span<const typed_pair> random) {
    std::uint64_t size = 0;
    for_each_vector_span(faults, endless, dividends, divisors, random,
                         [&](std::uint64_t, std::uint64_t first, std::uint64_t last) {
                             size += (last - first + 1) * vector_line_size;
                         });
    return size;
}

void make_vector_lines(const std::vector<pair_block>& faults,
                       const std::vector<pair_block>& endless, mantissa_range dividends,
                       mantissa_range divisors, std::span<const typed_pair> random,
                       const std::function<void(std::string_view)>& sink) {
    std::string piece;
    for_each_vector_span(
        faults, endless, dividends, divisors, random,
        [&](std::uint64_t divisor, std::uint64_t first, std::uint64_t last) {
            const std::uint64_t divisor_word = mantissa_word(divisor, divisors.digits);
            const split_word b = split_of(divisor_word);
            for (std::uint64_t a = first;; ++a) {
                const std::uint64_t dividend_word = mantissa_word(a, dividends.digits);
                piece += vector_line(dividend_word, divisor_word,
                                     verdict_of(run_division_path(split_of(dividend_word), b)));
                if (piece.size() >= 65536) {
                    sink(piece);
                    piece.clear();
                }
                if (a == last) {
                    break;
                }
            }
        });
    if (!piece.empty()) {
        sink(piece);
    }
}
