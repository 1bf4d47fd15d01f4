// The aligned slices of divisors and dividends a search is cut into.
#include "divisor_slices.hpp"

#include <algorithm>
#include <bit>

#include "search_api.hpp"

// Twice the width is taken while it still leaves at least `wanted` slices: 2^20 values with 256
// wanted stop at 12 bits, as 13 would leave 128. A range smaller than `wanted` gets 0.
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

int shard_slice_bits(mantissa_range divisors, std::uint64_t shards, std::uint64_t shard_size) {
    if (shards <= 1) {
        return divisor_slice_bits(divisors);
    }
    // slice_bits looks only at the size, so the range may start at 0. cut_slice_bits passes a size
    // of 0 where shards outnumber divisors; 0 - 1 would wrap.
    const mantissa_range shard = {0, shard_size == 0 ? 0 : shard_size - 1, divisors.digits};
    return std::min(divisor_slice_bits(divisors),
                    std::max(narrowest_shard_slice_bits, slice_bits(shard, shard_slices_wanted)));
}

int cut_slice_bits(mantissa_range divisors, std::uint64_t shards) {
    return shard_slice_bits(divisors, shards,
                            range_size(divisors) / std::max<std::uint64_t>(1, shards));
}

std::vector<mantissa_range> slice_range(mantissa_range r, int bits) {
    std::vector<mantissa_range> slices;
    std::uint64_t v = r.first;
    for (;;) {
        // Only the first slice may start off a boundary: from 19 with 4 bits the boundary is 32,
        // so the slice is 19..31.
        const std::uint64_t next_boundary = ((v >> bits) + 1) << bits;
        const std::uint64_t last = std::min(r.last, next_boundary - 1);
        slices.push_back({v, last, r.digits});
        if (last == r.last) {
            return slices;
        }
        v = last + 1;
    }
}

slice_units plan_units(mantissa_range dividends, mantissa_range shard, int slice_width) {
    slice_units u;
    // Counted, not listed: a shard may hold any number of slices.
    const std::uint64_t slices = (shard.last >> slice_width) - (shard.first >> slice_width) + 1;
    std::uint64_t parts = slices;
    if (slices <= most_parted_slices && slice_width > narrowest_part_bits) {
        parts = 0;
        const int most = std::min(most_part_bits, slice_width - narrowest_part_bits);
        for (const mantissa_range& slice : slice_range(shard, slice_width)) {
            // A part for each 2^narrowest_part_bits divisors that may fault,
            // in a power of two.
            const std::uint64_t may = count_may_fault(slice) >> narrowest_part_bits;
            // Rounds down to a power of two: a `may` of 5 has bit width 3, so 2 bits, 4 parts.
            // Zero is set apart, as it would give a shift by -1.
            const int bits =
                may == 0 ? 0 : std::min(most, static_cast<int>(std::bit_width(may)) - 1);
            u.part_bits.push_back(bits);
            parts += std::uint64_t{1} << bits;
        }
    }
    // Rounded up, so that parts times dividend slices reach least_units: 3 parts want 342.
    const std::uint64_t wanted = (least_units + parts - 1) / parts;
    u.dividends = slice_range(dividends, slice_bits(dividends, wanted));
    // Each slice adds at least one part, so equal sums mean none was parted; first_unit then stays
    // empty, which the functions below test.
    if (parts == slices) {
        u.part_bits.clear(); // none parted
        return u;
    }
    u.first_unit.push_back(0);
    for (const int bits : u.part_bits) {
        u.first_unit.push_back(u.first_unit.back() + (u.dividends.size() << bits));
    }
    return u;
}

std::uint64_t units_of_slice(const slice_units& u, std::uint64_t i) {
    return u.first_unit.empty() ? u.dividends.size() : u.first_unit[i + 1] - u.first_unit[i];
}

std::uint64_t first_unit_of(const slice_units& u, std::uint64_t i) {
    return u.first_unit.empty() ? i * u.dividends.size() : u.first_unit[i];
}

std::uint64_t unit_count(const slice_units& u, std::uint64_t slices) {
    return u.first_unit.empty() ? slices * u.dividends.size() : u.first_unit.back();
}

std::uint64_t slice_of(const slice_units& u, std::uint64_t k) {
    if (u.first_unit.empty()) {
        return k / u.dividends.size();
    }
    // One before the first slice that starts past k: with first units 0, 8, 24, unit 8 lies in
    // slice 1.
    const auto at = std::upper_bound(u.first_unit.begin(), u.first_unit.end(), k);
    return static_cast<std::uint64_t>(at - u.first_unit.begin()) - 1;
}

bool unit_pairs(const slice_units& u, int slice_width, std::uint64_t i, mantissa_range slice,
                std::uint64_t k, mantissa_range& dividends, mantissa_range& divisors) {
    const std::uint64_t across = u.dividends.size();
    // k counts from the slice's own first unit: the remainder picks the dividends, the quotient
    // below the part.
    dividends = u.dividends[k % across];
    divisors = slice;
    if (u.part_bits.empty()) {
        return true;
    }
    const int width = slice_width - u.part_bits[i];
    // Parts are laid from the aligned boundary at or below the slice's first divisor, then clipped
    // to the slice. With 16-bit slices in 4 parts, a slice from 0x15000 has nothing in part 0
    // (0x10000..0x13fff), and part 1 becomes 0x15000..0x17fff.
    const std::uint64_t at = (slice.first >> slice_width << slice_width) + (k / across << width);
    divisors = {std::max(slice.first, at),
                std::min(slice.last, at + (std::uint64_t{1} << width) - 1), slice.digits};
    return divisors.first <= divisors.last;
}
