// FILE.resume's text, and the spool entries it vouches for.
#include <string>

#include <gtest/gtest.h>

#include "checksum.hpp"
#include "mantissa_text.hpp"
#include "resume_record.hpp"
#include "run_program.hpp"

namespace {

// The CRC-32C of "123456789" is the check value of the Castagnoli
// polynomial; any way of cutting the bytes gives the same.
TEST(ResumeRecord, ChecksumIsCrc32c) {
    EXPECT_EQ(crc32c_extend(0, "123456789"), 0xE3069283u);
    EXPECT_EQ(crc32c_extend(0, ""), 0u);
    EXPECT_EQ(crc32c_extend_portably(0, "123456789", 9), 0xE3069283u);
    const std::string text = "a longer text, cut at every place, checked in two pieces";
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
        const std::uint32_t head = crc32c_extend(0, text.substr(0, cut));
        EXPECT_EQ(crc32c_extend(head, text.substr(cut)), crc32c_extend(0, text)) << cut;
        EXPECT_EQ(crc32c_extend_portably(head, text.data() + cut, text.size() - cut),
                  crc32c_extend(0, text))
            << cut;
    }
}

// Checksums of parts joined give the checksum of the whole, wherever the
// parts are cut, empty ones too; carrying past a size in two steps is
// carrying past their sum, up to sizes no buffer can hold (checked against
// zero bytes, which carry a checksum as they are added).
TEST(ResumeRecord, ChecksumsOfPartsJoin) {
    std::string text;
    for (int i = 0; i < 3000; ++i) {
        text += static_cast<char>(i * 7919 % 251);
    }
    for (const std::size_t a : {0, 1, 7, 8, 9, 100, 1500, 2999, 3000}) {
        for (const std::size_t b : {a, a + (3000 - a) / 3, std::size_t{3000}}) {
            const std::string_view all(text), first = all.substr(0, a),
                                              middle = all.substr(a, b - a), last = all.substr(b);
            EXPECT_EQ(crc32c_join(crc32c_extend(0, first), crc32c_extend(0, all.substr(a)),
                                  all.size() - a),
                      crc32c_extend(0, all))
                << a;
            EXPECT_EQ(crc32c_carry(crc32c_extend(0, first), middle.size() + last.size()) ^
                          crc32c_carry(crc32c_extend(0, middle), last.size()) ^
                          crc32c_extend(0, last),
                      crc32c_extend(0, all))
                << a << " " << b;
        }
    }
    const std::string zeros(4096, '\0');
    EXPECT_EQ(crc32c_carry(0xE3069283u, zeros.size()) ^ crc32c_extend(0, zeros),
              crc32c_extend(crc32c_extend(0, "123456789"), zeros));
    for (const std::uint64_t big : {std::uint64_t{1} << 40, ~std::uint64_t{0} - 12345}) {
        EXPECT_EQ(crc32c_carry(crc32c_carry(0xE3069283u, big), 4096),
                  crc32c_carry(crc32c_carry(0xE3069283u, 4096), big));
        EXPECT_EQ(crc32c_carry(crc32c_carry(0xE3069283u, big - 1000), 1000),
                  crc32c_carry(0xE3069283u, big));
    }
}

// A record's text with its body changed and its checksum made to fit, as
// if written so: what only the parser's own checks can refuse.
std::string rechecked(const std::string& record, const std::string& from, const std::string& to) {
    std::string body = record.substr(0, record.rfind("check "));
    body.replace(body.find(from), from.size(), to);
    return body + "check " + decimal(crc32c_extend(0, body)) + "\n";
}

TEST(ResumeRecord, ReadsBackWhatItWrites) {
    const resume_state state = {"800000-ffffff c00000-c1ffff runs shard 2/64 map 512 units 16384",
                                123456789012ull, 42, 0xdeadbeefu, 7};
    record_fault fault = record_fault::unreadable;
    const auto back = parse_record(record_text(state), fault);
    ASSERT_TRUE(back);
    EXPECT_EQ(fault, record_fault::none);
    EXPECT_EQ(back->output_check, state.output_check);
    EXPECT_EQ(back->search, state.search);
    EXPECT_EQ(back->spool_bytes, state.spool_bytes);
    EXPECT_EQ(back->output_bytes, state.output_bytes);
    EXPECT_EQ(back->committed, state.committed);
}

TEST(ResumeRecord, RefusesWhatItDidNotWrite) {
    const std::string good = record_text({"8 8 count shard 1/1 map none units 16384", 10, 0, 0, 1});
    const struct {
        std::string text;
        record_fault fault;
    } cases[] = {
        {"", record_fault::unreadable},
        {good.substr(0, good.size() - 1), record_fault::unreadable}, // cut short
        {good + "x\n", record_fault::unreadable},                    // more after the end
        {replaced(good, good.find("spool 10"), 8, "spool 11"), record_fault::checksum},
        {replaced(good, good.find("check ") + 6, 1, "9"), record_fault::checksum},
        {"divider_sweep resume record 1\n" + good.substr(good.find('\n') + 1),
         record_fault::checksum},
        {rechecked(good, "record 2", "record 1"), record_fault::unreadable},
        {rechecked(good, "spool 10", "spool 1x"), record_fault::unreadable},
        {rechecked(good, "spool 10", "spool -1"), record_fault::unreadable},
        {rechecked(good, "spool 10", "spool 99999999999999999999999"), record_fault::unreadable},
        {rechecked(good, "output 0", "output  0"), record_fault::unreadable},
        {rechecked(good, "output-check 0", "output-check 4294967296"), record_fault::unreadable},
    };
    for (const auto& c : cases) {
        record_fault fault = record_fault::none;
        EXPECT_FALSE(parse_record(c.text, fault)) << c.text;
        EXPECT_EQ(fault, c.fault) << c.text;
    }
    record_fault fault = record_fault::unreadable;
    EXPECT_TRUE(parse_record(rechecked(good, "spool 10", "spool 12"), fault));
}

TEST(ResumeRecord, SpoolEntriesCarryCountsAndSizes) {
    const pair_counts counts = {pair_count{1} << 100, 5, (pair_count{1} << 100) - 9, 4};
    const std::string text(17, 'x'), cells = "1 2 3\n4\n\n";
    const std::string header = entry_header(3, counts, text, cells);
    std::size_t size = 0;
    const auto e = parse_entry_header(header + "text follows", size);
    ASSERT_TRUE(e);
    EXPECT_EQ(size, header.size());
    EXPECT_EQ(e->slice, 3u);
    EXPECT_EQ(e->text_size, 17u);
    EXPECT_EQ(e->cells_size, cells.size());
    const std::string_view line = std::string_view(header).substr(0, header.size() - 1);
    EXPECT_TRUE(entry_checks(line, e->check, text, cells));
    // A change anywhere in the entry, its header included, fails its check.
    EXPECT_FALSE(entry_checks(line, e->check, replaced(text, 0, 1, "y"), cells));
    EXPECT_FALSE(entry_checks(line, e->check, text, cells.substr(1) + "1"));
    EXPECT_FALSE(entry_checks(replaced(std::string(line), 6, 1, "4"), e->check, text, cells));
    EXPECT_TRUE(e->counts.searched == counts.searched && e->counts.no_error == counts.no_error);
    // Counts that do not add up, or a torn header, are not an entry.
    EXPECT_FALSE(parse_entry_header(entry_header(3, {10, 1, 1, 1}, "", ""), size));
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
