// The aligned slices of divisors and dividends a search is cut into.
#include "divisor_slices.hpp"

#include <algorithm>

int slice_bits(mantissa_range r, std::uint64_t wanted) {
    int bits = 0;
    while (bits < 60 && (range_size(r) >> (bits + 1)) >= wanted) {
        ++bits;
    }
    return bits;
}

int divisor_slice_bits(mantissa_range divisors) {
    return std::min(slice_bits(divisors, slices_wanted), widest_slice_bits);
}

std::vector<mantissa_range> slice_range(mantissa_range r, int bits) {
    std::vector<mantissa_range> slices;
    std::uint64_t v = r.first;
    for (;;) {
        const std::uint64_t next_boundary = ((v >> bits) + 1) << bits;
        const std::uint64_t last = std::min(r.last, next_boundary - 1);
        slices.push_back({v, last, r.digits});
        if (last == r.last) {
            return slices;
        }
        v = last + 1;
    }
}
