// What divider_sweep's output files share: the lock a search holds on what
// it writes, a writer for pipes and FIFOs, and the refusal of a link.
#pragma once

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "complaints.hpp"

inline long long file_size(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One search at a time writes FILE: an exclusive lock on it, which dies
// with the process that holds it, however it ends. False while another
// holds it; where the file system has no such locks, nothing can tell.
inline bool hold_output(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

// A name of ours that a symbolic link has taken: writing through it would
// change a file nobody named.
inline int refuse_link(const std::string& path) {
    return refusal_status("'" + path +
                          "' is a symbolic link, not a file of this tool's; remove it");
}

// A pipe, a FIFO or a device, opened for writing only, so that a reader
// that leaves ends the search as it ends `seq | head`. A FIFO without a
// reader is waited on, as `cat > fifo` waits; a stop signal ends the wait.
inline int open_writer(const char* path) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) {
        complain(std::string("waiting for a reader of '") + path + "'");
        fd = open(path, O_WRONLY | O_CLOEXEC);
    }
    return fd;
}
