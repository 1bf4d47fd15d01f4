// How divider_sweep says what went wrong: one line on standard error,
// "divider_sweep: WHAT", and the exit status that goes with it (2: refused,
// nothing changed; 1: a file could not be read or written, or the search
// could not go on).
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

inline void complain(const std::string& what) {
    std::fprintf(stderr, "divider_sweep: %s\n", what.c_str());
}

// The line, and exit status 2.
inline int refusal_status(const std::string& what) {
    complain(what);
    return 2;
}

// The line with the system's reason, and exit status 1.
inline int failure_status(const std::string& what, int error) {
    complain(what + ": " + std::strerror(error));
    return 1;
}
