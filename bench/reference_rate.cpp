// The per-pair reference loop's rate on a sample of the 6-digit space:
// every dividend 800000-ffffff with 32 divisors spread evenly over
// 800000-ffffff. Prints the rate in pairs per second.
#include <chrono>
#include <cstdio>

#include "mantissa_text.hpp"
#include "search_api.hpp"

int main() {
    const mantissa_range dividends = {0x800000, 0xffffff, 6};
    pair_counts counts{};
    const auto start = std::chrono::steady_clock::now();
    for (std::uint64_t i = 0; i < 32; ++i) {
        const std::uint64_t d = 0x800000 + i * 0x40000 + 0x1234;
        add_counts(counts, reference_search(dividends, {d, d, 6}).counts);
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%s %.6f %.6g\n", decimal(counts.searched).c_str(), seconds,
                static_cast<double>(counts.searched) / seconds);
    return 0;
}
