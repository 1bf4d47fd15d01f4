// divider_sweep's output opened: a stream, a fresh start into FILE, or
// FILE and its record taken up again, held against another search.
#include "sweep_output.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "durable_files.hpp"
#include "output_files.hpp"
#include "resume_checks.hpp"

namespace {

// Reads a file of ours whole; a symbolic link in its place is not
// followed (ELOOP).
bool read_file_text(const std::string& path, std::string& text, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return false;
    }
    struct stat st {};
    error = fstat(fd, &st) == 0 ? 0 : errno;
    if (error == 0) {
        text.resize(static_cast<std::size_t>(st.st_size));
        error = read_whole(fd, text.data(), text.size(), 0);
    }
    close(fd);
    return error == 0;
}

bool is_stream(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && !S_ISREG(st.st_mode);
}

// A pipe, a FIFO or a device named by -o: nothing to resume.
int open_stream(const char* path, sweep_output& out) {
    out.fd = open_writer(path);
    if (out.fd < 0 && errno == EINTR) {
        return 1; // a stop signal: the caller ends by it
    }
    if (out.fd < 0) {
        return failure_status(std::string("cannot open '") + path + "'", errno);
    }
    out.stream = true;
    out.spool_fd = open_scratch_file();
    return 0;
}

// The spool of a fresh start, created new: never through a symbolic link,
// and never into a file it did not make. One left with no record (a kill
// as a finished run removed its record) is taken for its own and removed.
int create_spool(sweep_output& out) {
    struct stat st {};
    if (lstat(out.spool_path.c_str(), &st) == 0) {
        if (S_ISLNK(st.st_mode)) {
            return refuse_link(out.spool_path);
        }
        if (S_ISDIR(st.st_mode)) {
            return failure_status("cannot create '" + out.spool_path + "'", EISDIR);
        }
        unlink(out.spool_path.c_str());
    }
    out.spool_fd =
        open(out.spool_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out.spool_fd < 0) {
        return errno == EEXIST
                   ? refusal_status("'" + out.spool_path +
                                    "' appeared while this search started; run it again")
                   : failure_status("cannot create '" + out.spool_path + "'", errno);
    }
    return 0;
}

// A fresh start into FILE, held: the spool and the first record are made
// before FILE is emptied, so that a start that fails leaves FILE as it was.
int start_afresh(sweep_output& out, bool created) {
    const auto undo = [&](int status) {
        if (out.spool_fd >= 0) {
            close(out.spool_fd);
            out.spool_fd = -1;
            unlink(out.spool_path.c_str());
        }
        if (created) {
            unlink(out.path.c_str());
        }
        return status;
    };
    if (const int status = create_spool(out); status != 0) {
        return undo(status);
    }
    if (const int error = replace_file(out.record_path, record_text(out.state)); error != 0) {
        return undo(failure_status("cannot write '" + out.record_path + "'", error));
    }
    // From here a kill leaves a record of nothing done, which resumes.
    if (ftruncate(out.fd, 0) != 0) {
        return failure_status("cannot write '" + out.path + "'", errno);
    }
    return 0;
}

} // namespace

int open_sweep_output(const char* path, const std::string& search, bool lines_per_slice,
                      sweep_output& out, std::vector<slice_entry>& finished) {
    out.state = {search, 0, 0, 0, 0};
    if (path == nullptr) {
        out.fd = STDOUT_FILENO;
        out.to_stdout = true;
        out.stream = is_stream(out.fd);
        out.spool_fd = open_scratch_file();
        return 0;
    }
    out.path = path;
    out.record_path = out.path + ".resume";
    out.spool_path = out.path + ".spool";
    struct stat named {};
    const bool exists = stat(path, &named) == 0;
    if (exists && !S_ISREG(named.st_mode) && !S_ISDIR(named.st_mode)) {
        return open_stream(path, out);
    }
    struct stat link {};
    const bool nothing_there = lstat(path, &link) != 0 && errno == ENOENT;
    std::string record;
    int error = 0;
    // Whether a record is there, read into `record`.
    const auto read_record = [&] {
        return read_file_text(out.record_path, record, error) || error == ENOENT;
    };
    if (!read_record()) {
        return error == ELOOP ? refuse_link(out.record_path)
                              : failure_status("cannot read '" + out.record_path + "'", error);
    }
    bool resuming = error == 0;
    // FILE is opened without truncating it: another search may hold it. It
    // is read too, to check the part a record vouches for, where it may be.
    const int create = resuming ? 0 : O_CREAT;
    out.fd = open(path, O_RDWR | create | O_CLOEXEC, 0666);
    if (out.fd < 0 && errno == EACCES) {
        out.fd = open(path, O_WRONLY | create | O_CLOEXEC, 0666);
        out.write_only = out.fd >= 0;
    }
    if (out.fd < 0) {
        if (!resuming) {
            return failure_status(std::string("cannot create '") + path + "'", errno);
        }
        if (errno != ENOENT) {
            return failure_status(std::string("cannot open '") + path + "' to resume", errno);
        }
        return refusal_status(std::string("cannot resume: '") + path + "' is gone, and '" +
                              out.record_path + "' records what it held; remove '" +
                              out.record_path + "' to start afresh");
    }
    const bool created = nothing_there;
    struct stat st {};
    if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Made something else between the look and the open.
        close(out.fd);
        return open_stream(path, out);
    }
    if (!hold_output(out.fd)) {
        return refusal_status(std::string("'") + path +
                              "' is being written by another search still running; wait for it to "
                              "end, or stop it and run this one again to resume");
    }
    out.durable = true;
    // Held now: the record as the last holder left it, and nothing of a
    // record's replacement that a kill left half done.
    remove_stale_temporaries(out.record_path, true);
    if (!read_record()) {
        return error == ELOOP ? refuse_link(out.record_path)
                              : failure_status("cannot read '" + out.record_path + "'", error);
    }
    if (error == 0) {
        return resume_output(path, search, record, lines_per_slice, out, finished);
    }
    return start_afresh(out, created);
}
