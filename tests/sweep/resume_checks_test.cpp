// A resume never reports success over wrong bytes: a record, a spool or a
// FILE changed after a kill is refused, touching nothing, and the refusal
// says which file failed which check and how to start afresh.
#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "checksum.hpp"
#include "mantissa_text.hpp"
#include "resume_record.hpp"
#include "run_program.hpp"

namespace {

// Fault runs from the 1,800th of the 16,384 slices on, and a second or so
// on a few threads.
const std::vector<std::string> ranges = {"8000000-fffffff", "c180000-c37ffff"};
constexpr long long slices = 16384; // the divisors' slices

std::vector<std::string> with(std::vector<std::string> options) {
    options.insert(options.end(), ranges.begin(), ranges.end());
    return options;
}

void write_file(const std::string& path, const std::string& text) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0) << path;
    ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
}

long long committed_in(const std::string& record) {
    const std::string text = read_file(record);
    const std::size_t at = text.find("\ncommitted ");
    return at == std::string::npos ? -1 : std::atoll(text.c_str() + at + 11);
}

void remove_outputs(const std::string& file) {
    for (const std::string& f : {file, file + ".resume", file + ".spool"}) {
        unlink(f.c_str());
    }
}

// A search into FILE killed once its record says `committed` slices are
// in FILE; false if it ended first, five times afresh. On a loaded
// machine the hand-over may lag and commit the last slices at once.
bool killed_at(const std::string& file, long long committed, const char* threads) {
    const std::vector<std::string> args = with({"-q", "-j", threads, "-o", file});
    for (int attempt = 0; attempt < 5; ++attempt) {
        remove_outputs(file);
        const pid_t pid = start_program(DIVIDER_SWEEP_PATH, args);
        int status = 0;
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (committed_in(file + ".resume") >= committed) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                return true;
            }
            usleep(500);
        }
    }
    return false;
}

struct saved_files {
    std::string output, record, spool;
};

saved_files save(const std::string& file) {
    return {read_file(file), read_file(file + ".resume"), read_file(file + ".spool")};
}

void restore(const std::string& file, const saved_files& s) {
    write_file(file, s.output);
    write_file(file + ".resume", s.record);
    write_file(file + ".spool", s.spool);
}

// The record's value of `name`, and the record with it changed by `delta`,
// its checksum left as it was or made to fit.
std::string field(const std::string& record, const std::string& name) {
    const std::size_t at = record.find("\n" + name + " ") + name.size() + 2;
    return record.substr(at, record.find('\n', at) - at);
}

std::string with_field(const std::string& record, const std::string& name, long long delta,
                       bool recheck) {
    const std::string old = field(record, name);
    const std::string now = std::to_string(std::stoll(old) + delta);
    std::string body = record.substr(0, record.rfind("check "));
    const std::size_t at = body.find("\n" + name + " " + old + "\n") + name.size() + 2;
    body.replace(at, old.size(), now);
    const std::string check = recheck ? decimal(crc32c_extend(0, body)) : field(record, "check");
    return body + "check " + check + "\n";
}

// The spool's entries within the part the record vouches for.
std::vector<slice_entry> entries_of(const saved_files& s) {
    std::vector<slice_entry> out;
    std::string_view rest =
        std::string_view(s.spool).substr(0, std::stoull(field(s.record, "spool")));
    std::uint64_t offset = 0;
    while (!rest.empty()) {
        std::size_t header = 0;
        auto e = parse_entry_header(rest, header);
        if (!e) {
            break;
        }
        place_entry(*e, offset, header);
        out.push_back(*e);
        const std::size_t whole = header + e->text_size + e->cells_size;
        rest.remove_prefix(whole);
        offset += whole;
    }
    return out;
}

struct corruption {
    std::string name;
    std::function<void(saved_files&)> apply;
    const char* message; // a part of the refusal
    // A record whose checksum is made to fit may still tell a state that
    // can be true (one empty slice fewer committed, say): then it must
    // resume to the exact whole output instead.
    bool may_be_true = false;
};

std::vector<corruption> corruptions(const saved_files& s) {
    std::vector<corruption> c;
    for (const char* name : {"spool", "output", "output-check", "committed"}) {
        for (const long long delta : {-1LL, 1LL}) {
            const std::string n = std::string(name) + (delta > 0 ? " up" : " down");
            c.push_back(
                {n + ", checksum as it was",
                 [=](saved_files& f) { f.record = with_field(f.record, name, delta, false); },
                 "fails its checksum"});
            c.push_back(
                {n + ", checksum made to fit",
                 [=](saved_files& f) { f.record = with_field(f.record, name, delta, true); },
                 "cannot resume", true});
        }
    }
    c.push_back({"record truncated", [](saved_files& f) { f.record.resize(f.record.size() / 2); },
                 "is not a record this tool can read"});
    c.push_back({"two lines of the record swapped",
                 [](saved_files& f) {
                     const std::size_t a = f.record.find("\nspool "),
                                       b = f.record.find("\noutput ");
                     const std::size_t c_end = f.record.find("\noutput-check ");
                     f.record = f.record.substr(0, a) + f.record.substr(b, c_end - b) +
                                f.record.substr(a, b - a) + f.record.substr(c_end);
                 },
                 "fails its checksum"});
    c.push_back({"a bit of the checksum flipped",
                 [](saved_files& f) {
                     std::string check = field(f.record, "check");
                     const auto v = std::stoull(check) ^ 1u;
                     f.record = f.record.substr(0, f.record.rfind("check ")) + "check " +
                                std::to_string(v) + "\n";
                 },
                 "fails its checksum"});
    const std::size_t vouched = std::stoull(field(s.record, "output"));
    for (const auto& [where, at] :
         {std::pair{"first", std::size_t{0}}, std::pair{"middle", vouched / 2},
          std::pair{"last", vouched - 1}}) {
        const std::size_t offset = at;
        c.push_back({std::string("a byte of FILE's vouched part flipped, its ") + where,
                     [=](saved_files& f) { f.output[offset] ^= 0x20; }, "was changed"});
    }
    const long long committed = std::stoll(field(s.record, "committed"));
    for (const slice_entry& e : entries_of(s)) {
        if (static_cast<long long>(e.slice) >= committed) {
            // The last digit of its slice number, which names another slice.
            const std::string number = std::string(" ").append(std::to_string(e.slice)).append(" ");
            const std::size_t at = s.spool.rfind(number, e.text_offset);
            const std::size_t offset = at + std::to_string(e.slice).size();
            c.push_back({"a byte flipped in a spool entry not yet in FILE",
                         [=](saved_files& f) { f.spool[offset] ^= 0x01; }, "fails its checksum"});
            // Renamed to the last slice FILE holds, it claims lines FILE
            // does not have where they would be.
            const std::string last = std::to_string(committed - 1);
            if (last.size() == std::to_string(e.slice).size()) {
                c.push_back({"a spool entry not yet in FILE renamed to a slice in it",
                             [=](saved_files& f) { f.spool.replace(at + 1, last.size(), last); },
                             "fails its checksum"});
            }
            break;
        }
    }
    return c;
}

// The point to kill at, where the spool holds an entry not yet in FILE:
// one whose slice finished before a slower one before it.
bool has_entry_ahead(const saved_files& s) {
    const long long committed = std::stoll(field(s.record, "committed"));
    for (const slice_entry& e : entries_of(s)) {
        if (static_cast<long long>(e.slice) >= committed) {
            return true;
        }
    }
    return false;
}

TEST(ResumeChecks, EveryCorruptionIsRefusedAndTouchesNothing) {
    const scratch_folder scratch("resume_checks");
    const std::string file = scratch.path + "/faults.txt";
    saved_files s;
    bool found = false;
    for (long long at = 2500; at < slices && !found; at += 1000) {
        if (!killed_at(file, at, "8")) {
            continue;
        }
        s = save(file);
        found = has_entry_ahead(s) && std::stoull(field(s.record, "output")) > 0;
    }
    ASSERT_TRUE(found) << "no kill left an entry beyond FILE's end in the spool";
    const std::vector<corruption> cases = corruptions(s);
    ASSERT_GE(cases.size(), 22u);
    const program_result whole = run_program(DIVIDER_SWEEP_PATH, with({"-q"}), "");
    int refused_by_numbers = 0;
    for (const corruption& c : cases) {
        saved_files changed = s;
        c.apply(changed);
        restore(file, changed);
        const program_result r = run_program(DIVIDER_SWEEP_PATH, with({"-q", "-o", file}), "");
        if (c.may_be_true && r.status == 0) {
            EXPECT_EQ(read_file(file), whole.out) << c.name;
            continue;
        }
        refused_by_numbers += c.may_be_true;
        EXPECT_EQ(r.status, 2) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << "\n" << r.err;
        EXPECT_NE(r.err.find("remove '" + file + ".resume' to start afresh"), std::string::npos)
            << c.name << "\n"
            << r.err;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << c.name << "\n" << r.err;
        const saved_files after = save(file);
        EXPECT_TRUE(after.output == changed.output && after.record == changed.record &&
                    after.spool == changed.spool)
            << c.name << ": the refusal changed the files";
    }
    // Most numbers that do not fit are refused by the record's own checks.
    EXPECT_GE(refused_by_numbers, 6);
    // Unchanged, the same files resume to the whole output.
    restore(file, s);
    EXPECT_EQ(run_program(DIVIDER_SWEEP_PATH, with({"-q", "-o", file}), "").status, 0);
    EXPECT_EQ(read_file(file), whole.out);
}

// A stale but whole record, the one saved just before the last, still
// resumes exactly: it vouches for less, and what it vouches for is there.
TEST(ResumeChecks, AStaleRecordStillResumesExactly) {
    const scratch_folder scratch("resume_checks");
    const std::string file = scratch.path + "/faults.txt";
    const program_result whole = run_program(DIVIDER_SWEEP_PATH, with({"-q"}), "");
    ASSERT_EQ(whole.status, 0);
    const std::vector<std::string> args = with({"-q", "-j", "2", "-o", file});
    std::string before;
    int status = 0;
    for (int attempt = 0; attempt < 5 && !WIFSIGNALED(status); ++attempt) {
        remove_outputs(file);
        const pid_t pid = start_program(DIVIDER_SWEEP_PATH, args);
        std::string last;
        before.clear();
        while (waitpid(pid, &status, WNOHANG) == 0) {
            const std::string now = read_file(file + ".resume");
            if (!now.empty() && now != last) {
                before = last;
                last = now;
            }
            if (committed_in(file + ".resume") >= slices / 2 && !before.empty()) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            usleep(200);
        }
    }
    ASSERT_TRUE(WIFSIGNALED(status)) << "the search ended before the kill, five times";
    write_file(file + ".resume", before);
    const program_result r = run_program(DIVIDER_SWEEP_PATH, args, "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), whole.out);
}

// FILE's lines are given back in the spool once records vouch for them, so
// that a long search does not keep them twice on disk; a resume then reads
// them from FILE, and is exact.
TEST(ResumeChecks, TheSpoolGivesBackTheLinesFileHolds) {
    const scratch_folder scratch("resume_checks");
    const std::string file = scratch.path + "/faults.txt";
    {
        const std::string probe = scratch.path + "/probe";
        write_file(probe, std::string(std::size_t{1} << 16, 'x'));
        const int fd = open(probe.c_str(), O_RDWR);
        const bool punches =
            fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, 0, off_t{1} << 16) == 0;
        close(fd);
        if (!punches) {
            GTEST_SKIP() << "the file system of " << scratch.path << " cannot give back room";
        }
    }
    const program_result whole = run_program(DIVIDER_SWEEP_PATH, with({"-q"}), "");
    ASSERT_EQ(whole.status, 0);
    ASSERT_TRUE(killed_at(file, slices * 3 / 4, "2")) << "the search ended before the kill";
    struct stat spool {
    }, lines{};
    ASSERT_EQ(stat((file + ".spool").c_str(), &spool), 0);
    ASSERT_EQ(stat(file.c_str(), &lines), 0);
    ASSERT_GT(lines.st_size, 1 << 20);
    const long long kept = static_cast<long long>(spool.st_blocks) * 512;
    EXPECT_LT(kept, spool.st_size - lines.st_size / 4)
        << "spool " << spool.st_size << " bytes, " << kept << " kept; FILE " << lines.st_size;
    const program_result r =
        run_program(DIVIDER_SWEEP_PATH, with({"-q", "-j", "2", "-o", file}), "");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(file), whole.out);
}

// Entries written after the record was made lie past the part it vouches
// for; a rerun takes those that are whole and fit, up to the first that
// is not, and searches the rest again. A probe, an entry of lines no
// search makes with its check made to fit, shows where one is taken: it
// is then in FILE. (A check guards against damage, not against forgery.)
TEST(ResumeChecks, EntriesPastTheRecordAreTakenUpToTheFirstThatFails) {
    const scratch_folder scratch("resume_checks");
    const std::string file = scratch.path + "/faults.txt";
    const program_result whole = run_program(DIVIDER_SWEEP_PATH, with({"-q"}), "");
    ASSERT_EQ(whole.status, 0);
    ASSERT_TRUE(killed_at(file, slices / 2, "2")) << "the search ended before the kill";
    saved_files s = save(file);
    s.spool.resize(std::stoull(field(s.record, "spool"))); // the tail is made below
    const auto committed = static_cast<std::uint64_t>(std::stoll(field(s.record, "committed")));
    std::set<std::uint64_t> held;
    for (const slice_entry& e : entries_of(s)) {
        held.insert(e.slice);
    }
    std::vector<std::uint64_t> free;
    for (std::uint64_t x = slices - 1; free.size() < 2; --x) {
        if (held.count(x) == 0) {
            free.push_back(x);
        }
    }
    const auto probe = [](std::uint64_t slice, const std::string& text) {
        const pair_counts counts{1, 0, 1, 0};
        return entry_header(slice, counts, text, "") + text;
    };
    std::string failing = probe(free[1], "other\n");
    failing[failing.size() - 2] = 'x'; // its lines changed after its check was made
    struct tail_case {
        const char* name;
        std::string tail;
        const char* taken; // the probe's lines in FILE, or none: the whole output
    };
    std::vector<tail_case> cases = {
        {"a whole entry", probe(free[0], "probe\n"), "probe\n"},
        {"two, the second of the same slice", probe(free[0], "probe\n") + probe(free[0], "other\n"),
         "probe\n"},
        {"an entry that fails its check", failing, nullptr},
        {"a whole entry after one that fails", failing + probe(free[0], "probe\n"), nullptr},
        {"a whole entry after one cut short",
         probe(free[1], "other\n").substr(0, 20) + probe(free[0], "probe\n"), nullptr},
        {"an entry of a committed slice", probe(committed - 1, "probe\n"), nullptr},
        {"an entry of a slice outside the search", probe(slices, "probe\n"), nullptr},
    };
    if (const auto ahead = held.lower_bound(committed); ahead != held.end()) {
        cases.push_back(
            {"an entry of a slice the vouched part holds", probe(*ahead, "probe\n"), nullptr});
    }
    for (const tail_case& c : cases) {
        saved_files changed = s;
        changed.spool += c.tail;
        restore(file, changed);
        const program_result r =
            run_program(DIVIDER_SWEEP_PATH, with({"-q", "-j", "2", "-o", file}), "");
        EXPECT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const std::string out = read_file(file);
        if (c.taken == nullptr) {
            EXPECT_EQ(out, whole.out) << c.name;
        } else {
            EXPECT_NE(out.find(c.taken), std::string::npos) << c.name;
            EXPECT_EQ(out.find("other\n"), std::string::npos) << c.name;
        }
    }
}

// Kills at random points, each followed by one random change of the kinds
// above, or none: every rerun is the whole output or a refusal, never a
// success over other bytes.
TEST(ResumeChecks, RandomKillsAndChangesNeverGiveWrongBytes) {
    const scratch_folder scratch("resume_checks");
    const std::string file = scratch.path + "/faults.txt";
    const program_result whole = run_program(DIVIDER_SWEEP_PATH, with({"-q"}), "");
    ASSERT_EQ(whole.status, 0);
    std::mt19937_64 random(19);
    int exact = 0, refused = 0;
    for (int trial = 0; trial < 12; ++trial) {
        // FILE has lines from about the 1,800th slice on.
        const long long at = 2000 + static_cast<long long>(random() % (slices - 3000));
        if (!killed_at(file, at, random() % 2 ? "2" : "3")) {
            continue;
        }
        saved_files s = save(file);
        if (std::stoull(field(s.record, "output")) == 0) {
            continue;
        }
        const std::vector<corruption> cases = corruptions(s);
        // Every third trial changes nothing, and must resume exactly.
        const std::size_t pick =
            trial % 3 == 0 ? cases.size() : static_cast<std::size_t>(random() % cases.size());
        if (pick < cases.size()) {
            cases[pick].apply(s);
            restore(file, s);
        }
        const program_result r = run_program(DIVIDER_SWEEP_PATH, with({"-q", "-o", file}), "");
        ASSERT_TRUE(r.status == 0 || r.status == 2) << r.status << " " << r.err;
        if (r.status == 0) {
            ++exact;
            ASSERT_EQ(read_file(file), whole.out)
                << "trial " << trial << ": " << (pick < cases.size() ? cases[pick].name : "none");
        } else {
            ++refused;
        }
    }
    // Both endings must really have happened.
    EXPECT_GT(exact, 0);
    EXPECT_GT(refused, 0);
}

} // namespace
