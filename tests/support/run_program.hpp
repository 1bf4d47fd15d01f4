// Runs a built executable with given arguments and standard input and
// collects what it writes, for the end-to-end tests.
#pragma once

#include <string>
#include <vector>

struct program_result {
    int status; // exit status, or 128 + signal number
    std::string out;
    std::string err;
};

// stdout_path, when given, replaces the captured standard output (for
// instance /dev/full); out is then empty.
program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input, const char* stdout_path = nullptr);

std::string read_file(const std::string& path);

// The parts of a text between separators, and its lines without their ends.
std::vector<std::string> split_text(const std::string& text, char separator);
std::vector<std::string> lines_of(const std::string& text);

// A folder of its own under /tmp, removed with all it holds when the test
// leaves its scope, however it leaves (a failed ASSERT returns early).
struct scratch_folder {
    std::string path;
    explicit scratch_folder(const char* prefix);
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
};

// The program run with standard output failing as FAILING_OUTPUT `mode`
// has it (tests/support/failing_output.c): "zero", writes that take
// nothing, or "close", a close that fails. Ended after 20 s, should it
// hang (status 124, or 137 where it ignores SIGTERM).
program_result run_with_failing_output(const std::string& path,
                                       const std::vector<std::string>& args,
                                       const std::string& input, const std::string& mode);

// Starts the program with its output and errors sent to /dev/null, and
// returns at once with its process ID, for tests that signal it while it
// runs.
int start_program(const std::string& path, const std::vector<std::string>& args);

// `text` with `count` bytes at `at` replaced by `by`. (Kept out of line:
// inlined into a test, g++ 12 warns of an overlap that cannot happen.)
std::string replaced(std::string text, std::size_t at, std::size_t count, const std::string& by);
