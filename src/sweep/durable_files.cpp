// Files written as databases write them: unnamed or temporary, synced,
// then put in place (durable_files.hpp).
#include "durable_files.hpp"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

// Each pass writes only what is still missing: if 10 bytes are wanted and the first call takes 4,
// the next starts at byte 4 and asks for 6. An interrupted call moves nothing, so the loop simply
// repeats it. A size of 0 returns 0 without a call.
int write_whole(int fd, const char* data, std::size_t size) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, data + done, size - done);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO; // a device that takes nothing would be asked forever
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int write_whole(int fd, const std::string& text) {
    return write_whole(fd, text.data(), text.size());
}

// EINTR from here means only that `stop` was set, since interrupted polls and writes are retried
// inside the loop. The flag is read before every chunk, so part of the data may already be out
// when it is returned.
int write_stream(int fd, const char* data, std::size_t size, const std::atomic<bool>& stop) {
    std::size_t done = 0;
    while (done < size) {
        if (stop.load()) {
            return EINTR;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = poll(&p, 1, 100);
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
        // A timeout (0) and an interrupted poll both go back to the test of `stop`.
        if (ready <= 0) {
            continue;
        }
        const ssize_t n = write(fd, data + done, std::min<std::size_t>(size - done, PIPE_BUF));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            // EAGAIN can come from a descriptor opened with O_NONBLOCK, as open_writer first
            // tries; the next poll then waits for room.
            return EIO;
        } else if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            return errno;
        }
    }
    return 0;
}

// The file position is neither used nor moved. With offset 4096 and a first write of 1000 bytes,
// the next goes to 5096.
int write_whole_at(int fd, std::string_view text, std::uint64_t offset) {
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n =
            pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(offset + done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

int read_whole(int fd, char* data, std::size_t size, long long offset) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t n =
            pread(fd, data + done, size - done, offset + static_cast<long long>(done));
        if (n > 0) {
            done += static_cast<std::size_t>(n);
        } else if (n == 0) {
            return EIO;
        } else if (errno != EINTR) {
            return errno;
        }
    }
    return 0;
}

std::string folder_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    // A slash at index 0 is the root itself, where the substring would be empty: "/out" gives "/",
    // "a/b/out" gives "a/b".
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_in_folder(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

namespace {

// umask can be read only by setting it, so the old mask is put straight back. A mask of 022 gives
// 0644.
mode_t creation_mode() {
    const mode_t mask = umask(0);
    umask(mask);
    return 0666 & ~mask;
}

// Only these errors lead to a named file instead; others, such as a folder without write
// permission, are returned to the caller.
bool unnamed_files_unsupported(int error) {
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL;
}

// Setting both descriptors to -1 makes a second call harmless, as when abandon_replacement follows
// a commit.
void close_replacement(replacement_file& f) {
    if (f.fd >= 0) {
        close(f.fd);
        f.fd = -1;
    }
    if (f.folder_fd >= 0) {
        close(f.folder_fd);
        f.folder_fd = -1;
    }
}

} // namespace

int open_replacement(const std::string& path, replacement_file& f) {
    f.path = path;
    const std::string folder = folder_of(path);
    f.folder_fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (f.folder_fd < 0) {
        return errno;
    }
    // Made through the folder's descriptor, the file lies on the target's file system, which the
    // later link and rename need.
    f.fd = openat(f.folder_fd, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, creation_mode());
    if (f.fd >= 0) {
        return 0;
    }
    if (!unnamed_files_unsupported(errno)) {
        // Saved first, because close may change errno.
        const int error = errno;
        close_replacement(f);
        return error;
    }
    // A file system without unnamed files: a named one, removed on every
    // ending the process lives through.
    std::string name = path + ".tmp-XXXXXX";
    f.fd = mkostemp(name.data(), O_CLOEXEC);
    if (f.fd < 0) {
        const int error = errno;
        close_replacement(f);
        return error;
    }
    // mkostemp creates the file as 0600; this gives it the mode an ordinary new file would have.
    fchmod(f.fd, creation_mode());
    f.temporary = name;
    return 0;
}

// The order matters: content synced, then renamed, then the folder synced. Renaming before the
// first sync could leave the target's name on incomplete content after a crash.
int commit_replacement(replacement_file& f, const std::string& content) {
    int error = write_whole(f.fd, content);
    if (error == 0 && fsync(f.fd) != 0) {
        error = errno;
    }
    const std::string target = name_in_folder(f.path);
    if (error == 0 && f.temporary.empty()) {
        // Link the unnamed file under a fresh name, then rename that over
        // the target: a link cannot replace a file.
        char fd_path[64];
        std::snprintf(fd_path, sizeof fd_path, "/proc/self/fd/%d", f.fd);
        // A name already taken moves on to the next number, from ".tmp-4711-0" to ".tmp-4711-1"
        // for process 4711; any other error ends the loop at once.
        for (unsigned attempt = 0;; ++attempt) {
            char suffix[64];
            std::snprintf(suffix, sizeof suffix, ".tmp-%ld-%u", static_cast<long>(getpid()),
                          attempt);
            const std::string name = target + suffix;
            if (linkat(AT_FDCWD, fd_path, f.folder_fd, name.c_str(), AT_SYMLINK_FOLLOW) == 0) {
                f.temporary = folder_of(f.path) + "/" + name;
                break;
            }
            if (errno != EEXIST || attempt > 100) {
                error = errno;
                break;
            }
        }
    }
    if (error == 0 && rename(f.temporary.c_str(), f.path.c_str()) != 0) {
        error = errno;
    }
    // An error here comes after the rename, so the target already has the new content although an
    // errno is returned.
    if (error == 0 && fsync(f.folder_fd) != 0) {
        error = errno;
    }
    if (error != 0 && !f.temporary.empty()) {
        unlink(f.temporary.c_str());
    }
    close_replacement(f);
    return error;
}

void abandon_replacement(replacement_file& f) {
    // After a commit `temporary` may still hold a name, but fd is -1, so nothing is unlinked.
    if (f.fd >= 0 && !f.temporary.empty()) {
        unlink(f.temporary.c_str());
    }
    close_replacement(f);
}

// A failed open has already closed its descriptors, so there is nothing to abandon.
int replace_file(const std::string& path, const std::string& content) {
    replacement_file f;
    const int error = open_replacement(path, f);
    return error != 0 ? error : commit_replacement(f, content);
}

std::string scratch_folder() {
    const char* folder = std::getenv("TMPDIR");
    return folder == nullptr || *folder == '\0' ? "/tmp" : folder;
}

int open_scratch_file() {
    const std::string folder = scratch_folder();
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0 || !unnamed_files_unsupported(errno)) {
        return fd;
    }
    std::string name = std::string(folder) + "/divider_sweep-XXXXXX";
    fd = mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) {
        // The file stays usable through its descriptor and its space is freed once that is closed.
        unlink(name.c_str());
    }
    return fd;
}

void remove_stale_temporaries(const std::string& path, bool any_process) {
    DIR* folder = opendir(folder_of(path).c_str());
    if (folder == nullptr) {
        return;
    }
    const std::string prefix = name_in_folder(path) + ".tmp-";
    while (const dirent* e = readdir(folder)) {
        const std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0) {
            continue;
        }
        // PID-N, both decimal: the names commit_replacement links.
        char* end = nullptr;
        const long pid = std::strtol(name.c_str() + prefix.size(), &end, 10);
        // For "out.tmp-4711-0" the number read is 4711 and `end` stands on the dash. A name like
        // "out.tmp-aBcXyZ" has no number there and is left alone.
        if (end == name.c_str() + prefix.size() || *end != '-' || pid <= 0) {
            continue;
        }
        char* rest = nullptr;
        std::strtoul(end + 1, &rest, 10);
        if (rest == end + 1 || *rest != '\0') {
            continue;
        }
        // Signal 0 delivers nothing and only tests for the process. EPERM means it exists under
        // another user, so only ESRCH counts as gone.
        const bool gone = kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
        if (any_process || gone) {
            unlinkat(dirfd(folder), name.c_str(), 0);
        }
    }
    closedir(folder);
}

int sync_folder_of(const std::string& path) {
    const int fd = open(folder_of(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        return errno;
    }
    // The errno is taken before close can overwrite it.
    const int error = fsync(fd) == 0 ? 0 : errno;
    close(fd);
    return error;
}
