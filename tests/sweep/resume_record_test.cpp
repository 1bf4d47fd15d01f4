#include <string>

#include <gtest/gtest.h>

#include "resume_record.hpp"

namespace {

TEST(ResumeRecord, ReadsBackWhatItWrites) {
    const resume_state state = {"800000-ffffff c00000-c1ffff runs shard 2/64 map 512 units 16384",
                                123456789012ull, 42, 7};
    const auto back = parse_record(record_text(state));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->search, state.search);
    EXPECT_EQ(back->spool_bytes, state.spool_bytes);
    EXPECT_EQ(back->output_bytes, state.output_bytes);
    EXPECT_EQ(back->committed, state.committed);
}

TEST(ResumeRecord, RefusesWhatItDidNotWrite) {
    const std::string good = record_text({"8 8 count shard 1/1 map none units 16384", 10, 0, 1});
    const std::string cases[] = {
        "",
        good.substr(0, good.size() - 1), // cut short
        good + "x\n",                    // more after the end
        "divider_sweep resume record 2\n" + good.substr(good.find('\n') + 1),
        std::string(good).replace(good.find("spool 10"), 8, "spool 1x"),
        std::string(good).replace(good.find("spool 10"), 8, "spool -1"),
        std::string(good).replace(good.find("spool 10"), 8, "spool 99999999999999999999999"),
        std::string(good).replace(good.find("output 0"), 8, "output  0"),
    };
    for (const std::string& text : cases) {
        EXPECT_FALSE(parse_record(text)) << text;
    }
}

TEST(ResumeRecord, SpoolEntriesCarryCountsAndSizes) {
    const pair_counts counts = {pair_count{1} << 100, 5, (pair_count{1} << 100) - 9, 4};
    const std::string header = entry_header(3, counts, 17, 8);
    std::size_t size = 0;
    const auto e = parse_entry_header(header + "text follows", size);
    ASSERT_TRUE(e);
    EXPECT_EQ(size, header.size());
    EXPECT_EQ(e->slice, 3u);
    EXPECT_EQ(e->text_size, 17u);
    EXPECT_EQ(e->cells_size, 8u);
    EXPECT_TRUE(e->counts.searched == counts.searched && e->counts.no_error == counts.no_error);
    // Counts that do not add up, or a torn header, are not an entry.
    EXPECT_FALSE(parse_entry_header(entry_header(3, {10, 1, 1, 1}, 0, 0), size));
    EXPECT_FALSE(parse_entry_header(header.substr(0, header.size() - 1), size));

    std::string seen;
    EXPECT_TRUE(
        for_each_cell("7 1 0\n12 0 3\n", [&](std::uint64_t key, pair_count f, pair_count n) {
            seen += std::to_string(key) + ":" + std::to_string(static_cast<unsigned>(f)) + "/" +
                    std::to_string(static_cast<unsigned>(n)) + " ";
        }));
    EXPECT_EQ(seen, "7:1/0 12:0/3 ");
    EXPECT_FALSE(for_each_cell("7 1 0\n12 0", [](std::uint64_t, pair_count, pair_count) {}));
}

} // namespace
