// Running a built tool as a user would, with its input, output and status.
#include "run_program.hpp"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

// The name is unlinked at once, so the file lives only as long as a descriptor to it is open and
// nothing is left in /tmp. A negative result means mkstemp failed.
static int temp_file() {
    char name[] = "/tmp/run_program_XXXXXX";
    int fd = mkstemp(name);
    if (fd >= 0) {
        unlink(name);
    }
    return fd;
}

// Takes over fd and closes it. The rewind is needed because the child wrote through a duplicate
// sharing this offset, which therefore stands at the end of its output.
static std::string slurp(int fd) {
    std::string text;
    lseek(fd, 0, SEEK_SET);
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        text.append(buf, static_cast<std::size_t>(n));
    }
    close(fd);
    return text;
}

program_result run_program(const std::string& path, const std::vector<std::string>& args,
                           const std::string& input, const char* stdout_path) {
    // Files, not pipes: nothing can block however much either side writes.
    int in = temp_file();
    // Without O_CREAT, stdout_path must already exist; otherwise the run ends with status -1
    // before any fork.
    int out = stdout_path ? open(stdout_path, O_WRONLY) : temp_file();
    int err = temp_file();
    if (in < 0 || out < 0 || err < 0 ||
        write(in, input.data(), input.size()) != static_cast<ssize_t>(input.size())) {
        return {-1, "", "run_program: cannot set up the streams"};
    }
    // The child shares this offset: left after the bytes just written, it would read end of file
    // at once.
    lseek(in, 0, SEEK_SET);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(path.c_str()));
    for (const std::string& a : args) {
        argv.push_back(const_cast<char*>(a.c_str()));
    }
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        execv(path.c_str(), argv.data());
        // _exit skips the exit handlers and stdio buffers copied from the parent, which would
        // otherwise run or be flushed twice.
        _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    close(in);
    program_result result;
    // A program that exits with 2 gives 2; one killed by SIGKILL (9) gives 137.
    result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
    if (stdout_path) {
        close(out);
    } else {
        result.out = slurp(out);
    }
    result.err = slurp(err);
    return result;
}

std::string read_file(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

scratch_folder::scratch_folder(const char* prefix) {
    std::string name = std::string("/tmp/") + prefix + "_XXXXXX";
    // mkdtemp fills in the X's within name itself. On failure path stays empty, and the destructor
    // then removes nothing.
    if (mkdtemp(name.data()) != nullptr) {
        path = name;
    }
}

scratch_folder::~scratch_folder() {
    if (!path.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(path, ignored);
    }
}

program_result run_with_failing_output(const std::string& path,
                                       const std::vector<std::string>& args,
                                       const std::string& input, const std::string& mode) {
    // timeout sends SIGTERM after 20 s and SIGKILL 5 s later. env sets the variables beneath it,
    // so the preloaded library goes into the program and not into timeout.
    std::vector<std::string> command = {"-k",
                                        "5",
                                        "20",
                                        "/usr/bin/env",
                                        std::string("LD_PRELOAD=") + FAILING_OUTPUT_LIB,
                                        "FAILING_OUTPUT=" + mode,
                                        "ASAN_OPTIONS=verify_asan_link_order=0",
                                        path};
    command.insert(command.end(), args.begin(), args.end());
    return run_program("/usr/bin/timeout", command, input);
}

// The caller must reap the returned process with waitpid. A failed fork gives -1.
int start_program(const std::string& path, const std::vector<std::string>& args) {
    const pid_t pid = fork();
    if (pid == 0) {
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 1);
        dup2(null, 2);
        std::vector<char*> argv = {const_cast<char*>(path.c_str())};
        for (const std::string& a : args) {
            argv.push_back(const_cast<char*>(a.c_str()));
        }
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        _exit(127);
    }
    return pid;
}

std::string replaced(std::string text, std::size_t at, std::size_t count, const std::string& by) {
    return text.replace(at, count, by);
}

// A separator ends a part, so "a\n\nb\n" split at '\n' gives "a", "" and "b", with no empty part
// after the last; an empty text gives no parts.
std::vector<std::string> split_text(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::size_t at = 0;
    while (at < text.size()) {
        const std::size_t end = text.find(separator, at);
        // With no separator left, end is npos and the count exceeds what remains, so substr takes
        // the rest.
        parts.push_back(text.substr(at, end - at));
        at = end == std::string::npos ? text.size() : end + 1;
    }
    return parts;
}

std::vector<std::string> lines_of(const std::string& text) {
    return split_text(text, '\n');
}
