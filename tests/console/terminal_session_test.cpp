// A session under a pseudo-terminal, typed the way a person types: each
// reply only once its prompt is on the screen.
#include <chrono>
#include <poll.h>
#include <pty.h>
#include <string>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "run_program.hpp"

namespace {

struct terminal {
    int fd = -1;
    pid_t pid = -1;
    std::string screen;

    // Reads until `text` has appeared on the screen, or the end, or 10 s.
    bool wait_for(const std::string& text) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (screen.find(text) == std::string::npos) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now());
            pollfd p = {fd, POLLIN, 0};
            if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
                return false;
            }
            char buf[4096];
            const ssize_t n = read(fd, buf, sizeof buf);
            if (n <= 0) {
                return false; // EIO once the program has ended
            }
            screen.append(buf, static_cast<std::size_t>(n));
        }
        return true;
    }
    void type(const std::string& text) {
        ASSERT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
};

std::string without_carriage_returns(std::string s) {
    std::erase(s, '\r');
    return s;
}

TEST(TerminalSession, EachPromptIsShownBeforeItsReplyIsAwaited) {
    terminal t;
    t.pid = forkpty(&t.fd, nullptr, nullptr, nullptr);
    ASSERT_GE(t.pid, 0);
    if (t.pid == 0) {
        execl(DIVIDER_TRACE_PATH, DIVIDER_TRACE_PATH, static_cast<char*>(nullptr));
        _exit(127);
    }
    const std::string dividend_prompt =
        "Enter mantissas with first digit between 8 and f.\r\nEnter dividend mantissa in hex: ";
    ASSERT_TRUE(t.wait_for(dividend_prompt)) << t.screen;
    // Nothing but the prompt may be there before the reply is typed.
    EXPECT_EQ(t.screen, dividend_prompt);
    t.type("800bf6\n");
    ASSERT_TRUE(t.wait_for("Enter divisor  mantissa in hex: ")) << t.screen;
    t.type("bffffc\n");
    t.wait_for("\x04never printed");
    int status = 0;
    ASSERT_EQ(waitpid(t.pid, &status, 0), t.pid);
    close(t.fd);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);

    // The terminal echoes each reply where it was typed.
    std::string expected = read_file(GOLDEN_DIR "/800bf6_bffffc.out");
    expected.insert(expected.find("Enter divisor"), "800bf6\n");
    expected.insert(expected.find("hex: 1") + 5, "bffffc\n");
    EXPECT_EQ(without_carriage_returns(t.screen), expected);
}

} // namespace
