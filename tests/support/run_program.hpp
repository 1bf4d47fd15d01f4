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

// A folder of its own under /tmp, removed with all it holds when the test
// leaves its scope, however it leaves (a failed ASSERT returns early).
struct scratch_folder {
    std::string path;
    explicit scratch_folder(const char* prefix);
    ~scratch_folder();
    scratch_folder(const scratch_folder&) = delete;
    scratch_folder& operator=(const scratch_folder&) = delete;
};
