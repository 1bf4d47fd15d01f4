// divider_sweep pointed at what a careless or hostile user may give it:
// outputs that are one file, planted symbolic links, closed streams,
// folders, unreadable files and tight memory, as one table of cases
// through the built executable. Each case says the status, the last line
// of standard error and the state of every file afterwards.
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "run_program.hpp"

#include "hostile_support.hpp"

namespace {

using namespace hostile;

// A shell line in `folder`, with $B the tool and $AS a prefix that runs a
// command as a user without root's powers over files (empty unless root).
program_result shell(const std::string& folder, const std::string& line) {
    // Root passes over permission bits, so a folder set to 555 or a file set to 200 would not stop
    // it. As root, $AS therefore drops the user, the group and the supplementary groups to 65534,
    // the same number the table's chown gives `out` to. For another user $AS expands to nothing
    // and the command runs as it is.
    const std::string as = as_root() ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
    // A failed cd exits with 99, a status no case expects, so it cannot pass for a result. B and
    // AS are set in the same script, ahead of the line, which uses them unquoted: $AS has to split
    // into words, and the tool's path must hold no blanks. The script's status is that of the
    // line's last command, unless the line exits by itself.
    const std::string script =
        "cd '" + folder + "' || exit 99; B='" DIVIDER_SWEEP_PATH "'; AS='" + as + "'; " + line;
    // Bash and not sh, since the cases use PIPESTATUS and base-16 arithmetic such as
    // $((16#c1fe00000)).
    return run_program("/bin/bash", {"-c", script}, "");
}

// What a file must hold afterwards: nothing there, anything, or exactly
// these bytes.
struct file_state {
    // Relative to the case's scratch folder; the test puts the folder in front.
    const char* path;
    // Unscoped, so that a row can write f::absent through the table's short alias.
    enum { absent, present, holds } expect;
    // Compared only for `holds`, so the other two leave it out. With `holds` an empty string is a
    // real demand: the file must be there with zero bytes, as `out` is after the search stopped by
    // SIGTERM.
    std::string content = "";
};

// A row fills these members in this order. Setup and command run in two separate shells, so only
// files pass from one to the other: a variable, a ulimit or a background process number set in the
// first is unknown to the second.
struct hostile_case {
    const char* name;
    std::string setup;   // shell, in the folder, before
    // Its last command gives the case's status, so a line that must tidy up first saves it, as in
    // `s=$?; chmod 755 .; exit $s`, and a pipeline whose first program matters exits with
    // ${PIPESTATUS[0]}.
    std::string command; // shell, in the folder
    // A tool ended by a signal shows as the shell reports it, 128 plus the signal's number: 141
    // for SIGPIPE (13), 143 for SIGTERM (15).
    int status;
    // Empty accepts whatever was said, which is what the case with standard error closed needs.
    std::string message; // the start of standard error's last line
    // Empty here means that nothing may be written, unlike an empty message.
    std::string out;     // standard output, exactly
    // A file not named here is not looked at, so a row must list each leftover it wants ruled out.
    std::vector<file_state> files;
    // Set on the rows whose command calls `ulimit -d`, which counts in units of 1024 bytes and is
    // inherited by the tool started after it.
    bool under_memory_limit = false; // not under AddressSanitizer's shadow memory
};

// Built at the first call, when the test runs, so the rows can join in strings such as `small` and
// `space6` without depending on the order of static initialisation.
const std::vector<hostile_case>& cases() {
    using f = file_state;
    // Expected counts can be checked by hand. The divisors 85ace00-85acfff are 2^9 and the range
    // 8000000-fffffff holds 2^27 numbers, so 2^36 = 68719476736 pairs. In the --count line of the
    // case with 4096 threads the last three numbers add up to the first: 2960104 + 70368741096346
    // + 121214 = 70368744177664, which is 2^46. The shard case does not fix a shard number: it
    // reads the plan and picks the shard whose first and last divisor enclose c1fe00000.
    static const std::vector<hostile_case> table = {
        {"the map is FILE",
         "printf keep > out",
         "$B -q -o out --map out " + small,
         2,
         "divider_sweep: the map 'out' is the output 'out': give the map another name",
         "",
         {{"out", f::holds, "keep"}, {"out.resume", f::absent}, {"out.spool", f::absent}}},
        {"the map is FILE's spool by another spelling",
         "",
         "$B -q -o out --map ./out.spool " + small,
         2,
         "divider_sweep: the map './out.spool' is the output's spool 'out.spool': give the map "
         "another name",
         "",
         {{"out", f::absent}, {"out.spool", f::absent}}},
        {"the map is a folder",
         "mkdir d",
         "$B -q -o out --map d " + small,
         1,
         "divider_sweep: cannot create the map 'd': Is a directory",
         "",
         {{"out", f::absent}, {"out.resume", f::absent}, {"out.spool", f::absent}}},
        {"the spool's name is a folder",
         "printf keep > out; mkdir out.spool",
         "$B -q -o out " + small,
         1,
         "divider_sweep: cannot create 'out.spool': Is a directory",
         "",
         {{"out", f::holds, "keep"}, {"out.resume", f::absent}}},
        {"a folder the user cannot write",
         "printf keep > out; [ -z \"$AS\" ] || chown 65534:65534 out; chmod 555 .",
         "$AS $B -q -o out " + small + "; s=$?; chmod 755 .; exit $s",
         1,
         "divider_sweep: cannot create 'out.spool': Permission denied",
         "",
         {{"out", f::holds, "keep"}, {"out.resume", f::absent}}},
        {"a symbolic link planted as the spool",
         "printf precious > precious; ln -s precious out.spool",
         "$B -q -o out " + small,
         2,
         "divider_sweep: 'out.spool' is a symbolic link, not a file of this tool's; remove it",
         "",
         {{"precious", f::holds, "precious"}, {"out", f::absent}, {"out.resume", f::absent}}},
        {"a symbolic link planted as the record",
         "printf precious > precious; ln -s precious out.resume",
         "$B -q -o out " + small,
         2,
         "divider_sweep: 'out.resume' is a symbolic link, not a file of this tool's; remove it",
         "",
         {{"precious", f::holds, "precious"}, {"out", f::absent}, {"out.spool", f::absent}}},
        {"what kills left: a record's and a map's temporaries, a spool without its record",
         "touch out.resume.tmp-1-0 out.spool m.svg.tmp-999999999-0 m.svg.tmp-1-0",
         "$B -q -o out --map m.svg " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"out", f::holds, small_lines},
          {"out.resume", f::absent},
          {"out.spool", f::absent},
          {"out.resume.tmp-1-0", f::absent},
          {"m.svg.tmp-999999999-0", f::absent},
          {"m.svg.tmp-1-0", f::present}, // init's: a process still running
          {"m.svg", f::present}}},
        {"standard output closed",
         "",
         "$B -q " + small + " >&-",
         1,
         "divider_sweep: standard output is closed",
         "",
         {}},
        {"standard output closed, the lines to -o FILE",
         "",
         "$B -q -o out " + small + " >&-",
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"out", f::holds, small_lines}}},
        {"standard error closed", "", "$B -q " + small + " 2>&-", 0, "", small_lines, {}},
        {"standard output a full device",
         "",
         "$B -q --count " + small + " > /dev/full",
         1,
         "divider_sweep: write error: No space left on device",
         "",
         {}},
        {"-o a folder",
         "mkdir d",
         "$B -q -o d " + small,
         1,
         "divider_sweep: cannot create 'd': Is a directory",
         "",
         {{"d.resume", f::absent}, {"d.spool", f::absent}}},
        {"-o a symbolic link to a file",
         "printf old > t; ln -s t l",
         "$B -q -o l " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"t", f::holds, small_lines}, {"l.resume", f::absent}, {"l.spool", f::absent}}},
        {"-o a dangling symbolic link",
         "ln -s t l",
         "$B -q -o l " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {{"t", f::holds, small_lines}}},
        {"-o /dev/null",
         "",
         "$B -q -o /dev/null " + small,
         0,
         "divider_sweep: 256 pairs searched",
         "",
         {}},
        {"--map a link to a pipe writes the picture into it, and replaces nothing",
         "ln -s /proc/self/fd/1 so",
         "$B -q --count --map so 8 8 | { head -c 5; cat >/dev/null; }; test -L so",
         0,
         "divider_sweep: 1 pairs searched",
         "<?xml",
         {}},
        {"a reader that leaves ends the search as it ends seq | head",
         "",
         "$B -q -o /dev/stdout " + space6 + " | head -1; exit ${PIPESTATUS[0]}",
         128 + SIGPIPE,
         "",
         "8002e8 bfffdf 9 16\n",
         {}},
        {"out of memory",
         "",
         "ulimit -d 400000; $B -q --vectors --random 100000000 8 8",
         1,
         "divider_sweep: out of memory",
         "",
         {},
         true},
        {"out of memory into FILE keeps its record",
         "",
         "ulimit -d 400000; $B -q -o out --vectors --random 100000000 8 8",
         1,
         "divider_sweep: out of memory",
         "",
         {{"out", f::present}, {"out.resume", f::present}, {"out.spool", f::present}},
         true},
        {"vectors across a fault line in little memory: 82 MB of lines in one slice",
         "",
         "ulimit -d 80000; $B -q -j 2 --vectors -o v 85ace00-85acfff 8000000-fffffff",
         0,
         "divider_sweep: 68719476736 pairs searched, 2097152 reach",
         "",
         {{"v", f::present}, {"v.resume", f::absent}, {"v.spool", f::absent}},
         true},
        // The shard of the 9-digit space that holds the divisor c1fe00000,
        // where the fault lines are densest: some 2 million runs, held a
        // slice at a time (a slice of 2^21 divisors there needed 580 MB).
        {"a shard across the densest fault lines in little memory",
         "",
         "ulimit -d 250000; s='800000000-fffffffff 800000000-fffffffff'; "
         "k=$($B --shard-plan 256 $s | while read n r x; do "
         "[ $((16#${r%-*})) -le $((16#c1fe00000)) ] && [ $((16#${r#*-})) -ge $((16#c1fe00000)) ] "
         "&& echo $n; done); $B -q -j 2 -o out --shard $k/256 $s",
         0,
         "divider_sweep: ",
         "",
         {{"out", f::present}, {"out.resume", f::absent}, {"out.spool", f::absent}},
         true},
        {"more threads than cores",
         "",
         "ulimit -d 300000; $B -q -j 4096 --count " + space6,
         0,
         "divider_sweep: 70368744177664 pairs searched",
         "70368744177664 2960104 70368741096346 121214\n",
         {},
         true},
        {"2^59 divisors planned in the memory of a few, and stopped at once",
         "",
         "ulimit -d 300000; $B -q --count -o out 800000000000000 "
         "800000000000000-fffffffffffffff & p=$!; sleep 1.5; kill -TERM $p; wait $p",
         128 + SIGTERM,
         "divider_sweep: interrupted: ",
         "",
         {{"out", f::holds, ""}, {"out.resume", f::present}, {"out.spool", f::present}},
         true},
        {"a resume into a FILE the user may only write keeps the work",
         "$AS $B -q -j 2 -o w " + space7 +
             " & p=$!; until grep -q '^output [1-9]' w.resume 2>/dev/null; do sleep 0.01; "
             "done; kill -9 $p; wait $p; chmod 200 w",
         "$AS $B -q -j 2 -o w " + space7,
         1,
         "divider_sweep: cannot resume: cannot read 'w' to check it: Permission denied",
         "",
         {{"w", f::present}, {"w.resume", f::present}, {"w.spool", f::present}}},
    };
    return table;
}

// Rows are independent and may stand in any order. A wrong result is an EXPECT, so the remaining
// checks and rows still run; a folder or a setup that fails is an ASSERT and ends the whole test.
TEST(SweepHostileUse, EachCaseEndsAsItShouldAndLeavesTheFilesSo) {
    for (const hostile_case& c : cases()) {
#if defined(__SANITIZE_ADDRESS__)
        if (c.under_memory_limit) {
            continue; // the sanitizer's shadow memory does not fit such a limit
        }
#endif
        // Made anew in each turn, so that a record or spool left by one row is not resumed by the
        // next. An empty path has to stop here, since the file checks would then look at "/out" in
        // the root folder.
        scratch_folder folder("sweep_hostile");
        ASSERT_FALSE(folder.path.empty());
        // Under root the folder belongs to root, and a command behind $AS, running as user 65534,
        // could create nothing in it. A setup may narrow the mode again, as the `chmod 555 .` row
        // does.
        chmod(folder.path.c_str(), 0777);
        if (!c.setup.empty()) {
            // Without its planted link, folder or killed search, the command would be judged
            // against a situation that was never there.
            ASSERT_EQ(shell(folder.path, c.setup).status, 0) << c.name;
        }
        const program_result r = shell(folder.path, c.command);
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        // rfind from position 0 can match only at the start, so this is a prefix test:
        // "divider_sweep: 256 pairs searched" leaves open whatever follows on that line. A failure
        // prints all of standard error, as the cause may stand above the last line.
        EXPECT_EQ(last_line(r.err).rfind(c.message, 0), 0u) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, c.out) << c.name;
        for (const file_state& s : c.files) {
            const std::string path = folder.path + "/" + s.path;
            // One comparison serves both directions: a file that should be gone and is there fails
            // just as a missing one does.
            EXPECT_EQ(exists(path), s.expect != file_state::absent) << c.name << ": " << s.path;
            if (s.expect == file_state::holds) {
                EXPECT_EQ(read_file(path), s.content) << c.name << ": " << s.path;
            }
        }
    }
}

} // namespace
