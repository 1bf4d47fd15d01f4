// divider_trace's terminal I/O: its buffered standard output, and the
// replies read a token at a time.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "console_front_end.hpp"

void open_console(console& io, int in_fd, int out_fd) {
    io.in_fd = in_fd;
    io.out_fd = out_fd;
    io.in_pos = 0;
    io.in_len = 0;
    io.in_ended = false;
    io.out_len = 0;
    io.out_errno = 0;
}

bool console_flush(console& io) {
    std::uint32_t done = 0;
    while (io.out_errno == 0 && done < io.out_len) {
        const ssize_t n = write(io.out_fd, io.out_buf + done, io.out_len - done);
        if (n > 0) {
            done += static_cast<std::uint32_t>(n);
        } else if (n < 0 && errno != EINTR) {
            io.out_errno = errno;
        } else if (n == 0) {
            io.out_errno = EIO;
        }
    }
    // After a failure the rest is dropped: it can no longer reach its reader.
    io.out_len = 0;
    return io.out_errno == 0;
}

void console_write(console& io, const char* text, std::size_t length) {
    while (length > 0) {
        if (io.out_len == sizeof io.out_buf) {
            console_flush(io);
        }
        std::size_t room = sizeof io.out_buf - io.out_len;
        std::size_t n = length < room ? length : room;
        std::memcpy(io.out_buf + io.out_len, text, n);
        io.out_len += static_cast<std::uint32_t>(n);
        text += n;
        length -= n;
    }
}

void console_put(console& io, char c) {
    if (io.out_len == sizeof io.out_buf) {
        console_flush(io);
    }
    io.out_buf[io.out_len++] = c;
}

void console_put_decimal(console& io, int value) {
    char digits[12];
    int n = 0;
    // Work in unsigned so that INT_MIN has a magnitude.
    unsigned magnitude =
        value < 0 ? 0u - static_cast<unsigned>(value) : static_cast<unsigned>(value);
    do {
        digits[n++] = static_cast<char>('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) {
        console_put(io, '-');
    }
    while (n > 0) {
        console_put(io, digits[--n]);
    }
}

// The next byte of input without consuming it, or -1 at the end of input.
// A read error ends the input like end of file: there is nothing more to
// be had from it.
static int peek_byte(console& io) {
    if (io.in_pos == io.in_len) {
        if (io.in_ended) {
            return -1;
        }
        // The prompt must be on the screen before we wait for its reply.
        console_flush(io);
        ssize_t n;
        do {
            n = read(io.in_fd, io.in_buf, sizeof io.in_buf);
        } while (n < 0 && errno == EINTR);
        if (n <= 0) {
            io.in_ended = true;
            return -1;
        }
        io.in_pos = 0;
        io.in_len = static_cast<std::uint32_t>(n);
    }
    return static_cast<unsigned char>(io.in_buf[io.in_pos]);
}

static bool is_reply_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

reply_token read_reply_token(console& io) {
    reply_token token{};
    int c = peek_byte(io);
    while (c >= 0 && is_reply_space(c)) {
        ++io.in_pos;
        c = peek_byte(io);
    }
    if (c < 0) {
        return token;
    }
    token.present = true;
    while (c >= 0 && !is_reply_space(c)) {
        if (token.length < mantissa_digits) {
            token.text[token.length++] = static_cast<char>(c);
        }
        ++io.in_pos;
        c = peek_byte(io);
    }
    return token;
}
