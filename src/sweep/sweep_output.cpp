#include "sweep_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "checksum.hpp"
#include "durable_files.hpp"
#include "mantissa_text.hpp"
#include "sweep_interrupts.hpp"
#include "sweep_options.hpp"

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

long long file_size(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

// One search at a time writes FILE: an exclusive lock on it, which dies
// with the process that holds it, however it ends. False while another
// holds it; where the file system has no such locks, nothing can tell.
bool hold_output(int fd) {
    return flock(fd, LOCK_EX | LOCK_NB) == 0 || errno != EWOULDBLOCK;
}

int refuse(const std::string& what) {
    complain(what);
    return 2;
}

int cannot(const std::string& what, int error) {
    complain(what + ": " + std::strerror(error));
    return 1;
}

// A name of ours that a symbolic link has taken: writing through it would
// change a file nobody named.
int refuse_link(const std::string& path) {
    return refuse("'" + path + "' is a symbolic link, not a file of this tool's; remove it");
}

// A pipe, a FIFO or a device, opened for writing only, so that a reader
// that leaves ends the search as it ends `seq | head`. A FIFO without a
// reader is waited on, as `cat > fifo` waits; a stop signal ends the wait.
int open_writer(const char* path) {
    int fd = open(path, O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0 && errno == ENXIO) {
        complain(std::string("waiting for a reader of '") + path + "'");
        fd = open(path, O_WRONLY | O_CLOEXEC);
    }
    return fd;
}

// Why a spool's entries cannot be taken.
enum class spool_fault : std::uint8_t { none, unreadable, torn, checksum };

// Extends `crc` over `size` bytes of a file from `at`, a piece at a time;
// gives 0, or the errno where they cannot be read.
int extend_check(int fd, std::uint64_t at, std::uint64_t size, std::uint32_t& crc) {
    std::string piece(std::size_t{1} << 20, '\0');
    for (const std::uint64_t end = at + size; at < end;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
        if (const int error = read_whole(fd, piece.data(), n, static_cast<long long>(at));
            error != 0) {
            return error;
        }
        crc = crc32c_extend(crc, piece.data(), n);
        at += n;
    }
    return 0;
}

// An entry's header is one line of eight numbers, none over 39 digits.
constexpr std::uint64_t longest_header = 512;

// The entries of a spool, up to the length its record vouches for, each
// checked against its checksum; `bad` gets the slice of one that fails.
// The lines of the first `committed` slices are read from FILE, which
// holds them in slice order: their room in the spool may have been given
// back. An entry that names a committed slice but whose lines would lie
// past the `file_bytes` the record vouches for was changed: its checksum
// cannot hold. Read a piece at a time: a spool can be larger than memory.
spool_fault read_spool(int fd, std::uint64_t length, std::vector<slice_entry>& entries,
                       std::uint64_t& bad, int file_fd, std::uint64_t committed,
                       std::uint64_t file_bytes, int& error) {
    std::string head;
    std::vector<std::uint32_t> header_checks;
    for (std::uint64_t offset = 0; offset < length;) {
        head.resize(static_cast<std::size_t>(std::min(longest_header, length - offset)));
        error = read_whole(fd, head.data(), head.size(), static_cast<long long>(offset));
        if (error != 0) {
            return spool_fault::unreadable;
        }
        std::size_t header = 0;
        auto e = parse_entry_header(head, header);
        if (!e || length - offset - header < e->text_size + e->cells_size) {
            return spool_fault::torn;
        }
        header_checks.push_back(header_check(std::string_view(head).substr(0, header - 1)));
        place_entry(*e, offset, header);
        entries.push_back(*e);
        offset += header + e->text_size + e->cells_size;
    }
    // Where each committed slice's lines begin in FILE.
    std::map<std::uint64_t, std::uint64_t> in_file;
    for (const slice_entry& e : entries) {
        if (e.slice < committed) {
            in_file[e.slice] = e.text_size;
        }
    }
    std::uint64_t at = 0;
    for (auto& [slice, size] : in_file) {
        at += std::exchange(size, at);
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const slice_entry& e = entries[i];
        std::uint32_t crc = header_checks[i];
        const auto from_file = in_file.find(e.slice);
        if (from_file != in_file.end() && from_file->second + e.text_size > file_bytes) {
            bad = e.slice;
            return spool_fault::checksum;
        }
        error = from_file != in_file.end()
                    ? extend_check(file_fd, from_file->second, e.text_size, crc)
                    : extend_check(fd, e.text_offset, e.text_size, crc);
        if (error == 0) {
            error = extend_check(fd, e.cells_offset, e.cells_size, crc);
        }
        if (error != 0) {
            return spool_fault::unreadable;
        }
        if (crc != e.check) {
            bad = e.slice;
            return spool_fault::checksum;
        }
    }
    return spool_fault::none;
}

// Whether the record's numbers can all be true of the spool's entries: the
// slices before `committed` are there, each once, and FILE holds their
// lines and nothing else (or, for a total written at the end, nothing).
bool record_fits_spool(const resume_state& state, const std::vector<slice_entry>& entries,
                       bool lines_per_slice) {
    std::set<std::uint64_t> slices;
    std::uint64_t committed_lines = 0, committed_found = 0;
    for (const slice_entry& e : entries) {
        if (!slices.insert(e.slice).second) {
            return false;
        }
        if (e.slice < state.committed) {
            ++committed_found;
            committed_lines += e.text_size;
        }
    }
    return committed_found == state.committed &&
           state.output_bytes == (lines_per_slice ? committed_lines : 0);
}

// The CRC-32C of FILE's first `size` bytes; 0 or the errno of a read.
int prefix_check(int fd, std::uint64_t size, std::uint32_t& crc) {
    crc = 0;
    return extend_check(fd, 0, size, crc);
}

int resume(const char* path, const std::string& search, const std::string& record,
           bool lines_per_slice, sweep_output& out, std::vector<slice_entry>& finished) {
    const std::string afresh = "; remove '" + out.record_path + "' to start afresh";
    record_fault fault = record_fault::none;
    const auto state = parse_record(record, fault);
    if (!state) {
        return refuse("'" + out.record_path +
                      (fault == record_fault::checksum
                           ? "' fails its checksum: it was changed or damaged"
                           : "' is not a record this tool can read") +
                      afresh);
    }
    if (state->search != search) {
        return refuse(std::string("'") + out.record_path + "' records another search (" +
                      state->search + "); finish that one, or remove the record to start afresh");
    }
    const std::string lost = std::string("cannot resume: '") + path + "' or '" + out.spool_path +
                             "' no longer holds what '" + out.record_path + "' records" + afresh;
    out.spool_fd = open(out.spool_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (out.spool_fd < 0 && errno == ELOOP) {
        return refuse_link(out.spool_path);
    }
    if (out.spool_fd < 0 && errno != ENOENT) {
        return cannot("cannot open '" + out.spool_path + "' to resume", errno);
    }
    if (out.spool_fd < 0 || file_size(out.fd) < static_cast<long long>(state->output_bytes) ||
        file_size(out.spool_fd) < static_cast<long long>(state->spool_bytes)) {
        return refuse(lost);
    }
    // Checking FILE means reading it: a FILE this user may only write is
    // said to be so, and the work it holds is kept.
    if (out.write_only && state->output_bytes != 0) {
        return cannot(std::string("cannot resume: cannot read '") + path + "' to check it", EACCES);
    }
    std::uint64_t bad = 0;
    int error = 0;
    switch (read_spool(out.spool_fd, state->spool_bytes, finished, bad, out.fd,
                       lines_per_slice ? state->committed : 0, state->output_bytes, error)) {
    case spool_fault::none:
        break;
    case spool_fault::checksum:
        return refuse("cannot resume: the entry of slice " + decimal(bad) + " in '" +
                      out.spool_path + "' fails its checksum: it was changed or damaged" + afresh);
    case spool_fault::unreadable:
        if (error != EIO) {
            return cannot("cannot resume: cannot read '" + out.spool_path + "' or '" + path + "'",
                          error);
        }
        return refuse(lost);
    default:
        return refuse(lost);
    }
    if (!record_fits_spool(*state, finished, lines_per_slice)) {
        return refuse("cannot resume: the numbers in '" + out.record_path +
                      "' cannot all be true of '" + out.spool_path + "'" + afresh);
    }
    std::uint32_t crc = 0;
    if (const int read = prefix_check(out.fd, state->output_bytes, crc); read != 0) {
        return cannot(std::string("cannot resume: cannot read '") + path + "'", read);
    }
    if (crc != state->output_check) {
        return refuse(std::string("cannot resume: '") + path + "' was changed: its first " +
                      decimal(state->output_bytes) + " bytes are not those '" + out.record_path +
                      "' vouches for" + afresh);
    }
    // Drop whatever was written after the record was last made durable.
    if (ftruncate(out.fd, static_cast<off_t>(state->output_bytes)) != 0 ||
        ftruncate(out.spool_fd, static_cast<off_t>(state->spool_bytes)) != 0 ||
        lseek(out.fd, static_cast<off_t>(state->output_bytes), SEEK_SET) < 0) {
        return cannot(std::string("cannot resume in '") + path + "'", errno);
    }
    out.state = *state;
    out.spool_end = state->spool_bytes;
    return 0;
}

} // namespace

namespace {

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
        return cannot(std::string("cannot open '") + path + "'", errno);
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
            return cannot("cannot create '" + out.spool_path + "'", EISDIR);
        }
        unlink(out.spool_path.c_str());
    }
    out.spool_fd =
        open(out.spool_path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (out.spool_fd < 0) {
        return errno == EEXIST ? refuse("'" + out.spool_path +
                                        "' appeared while this search started; run it again")
                               : cannot("cannot create '" + out.spool_path + "'", errno);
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
        return undo(cannot("cannot write '" + out.record_path + "'", error));
    }
    // From here a kill leaves a record of nothing done, which resumes.
    if (ftruncate(out.fd, 0) != 0) {
        return cannot("cannot write '" + out.path + "'", errno);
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
                              : cannot("cannot read '" + out.record_path + "'", error);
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
            return cannot(std::string("cannot create '") + path + "'", errno);
        }
        if (errno != ENOENT) {
            return cannot(std::string("cannot open '") + path + "' to resume", errno);
        }
        return refuse(std::string("cannot resume: '") + path + "' is gone, and '" +
                      out.record_path + "' records what it held; remove '" + out.record_path +
                      "' to start afresh");
    }
    const bool created = nothing_there;
    struct stat st {};
    if (fstat(out.fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        // Made something else between the look and the open.
        close(out.fd);
        return open_stream(path, out);
    }
    if (!hold_output(out.fd)) {
        return refuse(std::string("'") + path +
                      "' is being written by another search still running; wait for it to "
                      "end, or stop it and run this one again to resume");
    }
    out.durable = true;
    // Held now: the record as the last holder left it, and nothing of a
    // record's replacement that a kill left half done.
    remove_stale_temporaries(out.record_path, true);
    if (!read_record()) {
        return error == ELOOP ? refuse_link(out.record_path)
                              : cannot("cannot read '" + out.record_path + "'", error);
    }
    if (error == 0) {
        return resume(path, search, record, lines_per_slice, out, finished);
    }
    return start_afresh(out, created);
}

slice_entry spool_slice_lines(sweep_output& out, std::uint64_t slice, const pair_counts& counts,
                              const line_maker& lines, const std::string& cells,
                              std::optional<std::uint64_t> size) {
    std::uint64_t text_size = 0;
    if (size) {
        text_size = *size;
    } else {
        lines([&](std::string_view piece) { text_size += piece.size(); });
    }
    // A slice with nothing to write needs no entry unless a record must
    // find it again.
    if (!out.durable && text_size == 0 && cells.empty()) {
        return {slice, counts, 0, 0, 0, 0, 0};
    }
    const std::string fields = entry_fields(slice, counts, text_size, cells.size());
    const std::size_t header_size = header_size_of(fields);
    std::uint64_t at;
    {
        // Room is taken in order under the lock; the bytes go in outside it.
        std::lock_guard<std::mutex> guard(out.spool_lock);
        at = out.spool_end;
        out.spool_end += header_size + text_size + cells.size();
        if (out.spool_fd < 0) {
            out.spool_memory.resize(static_cast<std::size_t>(out.spool_end));
        }
        out.spool_writing.insert(at);
    }
    slice_entry e{slice, counts, 0, text_size, 0, cells.size(), 0};
    place_entry(e, at, header_size);
    // The lines are made again, a piece at a time, and written where their
    // room is; the header, with the check of all, goes in last.
    std::uint32_t crc = crc32c_extend(0, fields);
    std::uint64_t next = e.text_offset;
    int error = 0;
    const auto put = [&](std::string_view bytes) {
        crc = crc32c_extend(crc, bytes);
        if (error != 0) {
            return;
        }
        if (out.spool_fd >= 0) {
            error = write_whole_at(out.spool_fd, bytes, next);
        } else {
            std::lock_guard<std::mutex> guard(out.spool_lock);
            out.spool_memory.replace(static_cast<std::size_t>(next), bytes.size(), bytes);
        }
        next += bytes.size();
    };
    lines(put);
    put(cells);
    if (error == 0 && next != e.cells_offset + e.cells_size) {
        error = EIO; // the lines came out different the second time
    }
    e.check = crc;
    next = at;
    put(entry_header_of(fields, crc));
    std::lock_guard<std::mutex> guard(out.spool_lock);
    out.spool_writing.erase(at);
    if (error != 0 && out.spool_error == 0) {
        out.spool_error = error;
    }
    return e;
}

slice_entry spool_slice(sweep_output& out, std::uint64_t slice, const pair_counts& counts,
                        const std::string& text, const std::string& cells) {
    return spool_slice_lines(
        out, slice, counts, [&](const piece_sink& sink) { sink(text); }, cells);
}

namespace {

// What a path names: its device and inode where it exists, else its folder
// resolved and its name, so that "out" and "./out" are one file too.
std::string file_identity(const std::string& path) {
    struct stat st {};
    if (stat(path.c_str(), &st) == 0) {
        return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
    }
    char* folder = realpath(folder_of(path).c_str(), nullptr);
    const std::string identity =
        "path " + (folder ? std::string(folder) : folder_of(path)) + "/" + name_in_folder(path);
    std::free(folder);
    return identity;
}

} // namespace

int check_distinct_outputs(const char* output, const char* map) {
    if (output == nullptr || map == nullptr) {
        return 0;
    }
    const std::string file = output;
    const struct {
        std::string path;
        const char* what;
    } outputs[] = {{file, "the output"},
                   {file + ".resume", "the output's resume record"},
                   {file + ".spool", "the output's spool"}};
    const std::string picture = file_identity(map);
    for (const auto& o : outputs) {
        if (file_identity(o.path) == picture) {
            return refuse(std::string("the map '") + map + "' is " + o.what + " '" + o.path +
                          "': give the map another name");
        }
    }
    return 0;
}

int open_map_target(const char* path, map_target& map) {
    struct stat st {};
    const bool exists = stat(path, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return cannot(std::string("cannot create the map '") + path + "'", EISDIR);
    }
    // A pipe or a device takes the picture as written; it cannot be
    // replaced, and a rename would put a file in place of its name.
    if (exists && !S_ISREG(st.st_mode)) {
        map.stream_fd = open_writer(path);
        if (map.stream_fd < 0 && errno == EINTR) {
            return 1; // a stop signal: the caller ends by it
        }
        return map.stream_fd >= 0
                   ? 0
                   : cannot(std::string("cannot open the map '") + path + "'", errno);
    }
    // A symbolic link to a file: the file is replaced, the link kept.
    std::string target = path;
    if (struct stat link{}; exists && lstat(path, &link) == 0 && S_ISLNK(link.st_mode)) {
        if (char* resolved = realpath(path, nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    remove_stale_temporaries(target, false);
    if (const int error = open_replacement(target, map.file); error != 0) {
        return cannot(std::string("cannot create the map '") + path + "'", error);
    }
    // The same lock as a search's FILE: neither takes the other's file.
    if (exists) {
        map.lock_fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (map.lock_fd >= 0 && !hold_output(map.lock_fd)) {
            abandon_map_target(map);
            return refuse(std::string("the map '") + path +
                          "' is being written by another search still running; give the map "
                          "another name");
        }
    }
    return 0;
}

int commit_map_target(map_target& map, const std::string& picture) {
    int error = 0;
    if (map.stream_fd >= 0) {
        error = write_stream(map.stream_fd, picture.data(), picture.size(), stop_flag());
        if (close(map.stream_fd) != 0 && error == 0) {
            error = errno;
        }
        map.stream_fd = -1;
    } else {
        error = commit_replacement(map.file, picture);
    }
    abandon_map_target(map);
    return error;
}

void abandon_map_target(map_target& map) {
    abandon_replacement(map.file);
    for (int* fd : {&map.lock_fd, &map.stream_fd}) {
        if (*fd >= 0) {
            close(*fd);
            *fd = -1;
        }
    }
}

int spool_failure(sweep_output& out) {
    std::lock_guard<std::mutex> guard(out.spool_lock);
    return out.spool_error;
}

namespace {

std::string spooled(sweep_output& out, std::uint64_t offset, std::uint64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    if (out.spool_fd < 0) {
        std::lock_guard<std::mutex> guard(out.spool_lock);
        text = out.spool_memory.substr(static_cast<std::size_t>(offset),
                                       static_cast<std::size_t>(size));
    } else if (const int error = read_whole(out.spool_fd, text.data(), text.size(),
                                            static_cast<long long>(offset));
               error != 0) {
        out.error = out.error != 0 ? out.error : error;
    }
    return text;
}

} // namespace

std::string spooled_cells(sweep_output& out, const slice_entry& e) {
    return spooled(out, e.cells_offset, e.cells_size);
}

std::string spooled_text(sweep_output& out, const slice_entry& e) {
    return spooled(out, e.text_offset, e.text_size);
}

namespace {

void give_back(const sweep_output& out, std::uint64_t at, std::uint64_t size) {
    if (size != 0) {
        fallocate(out.spool_fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(at),
                  static_cast<off_t>(size));
    }
}

} // namespace

void commit_slice(sweep_output& out, const slice_entry& e, bool write_lines) {
    if (write_lines) {
        // In pieces, so that a slice of many lines is never all in memory.
        constexpr std::uint64_t piece = std::uint64_t{1} << 24;
        for (std::uint64_t done = 0; done < e.text_size && out.error == 0; done += piece) {
            write_tail(out,
                       spooled(out, e.text_offset + done, std::min(piece, e.text_size - done)));
        }
        // Written out, the lines are never read from the spool again, so
        // that their room is given back: at once on standard output, and
        // for FILE once records vouch for them (save_progress), since a
        // resume then reads them from FILE. Where the file system cannot,
        // the room is only kept.
        if (!out.durable) {
            give_back(out, e.text_offset, e.text_size);
        } else {
            out.committed_text.push_back({e.text_offset, e.text_size});
        }
    }
    out.state.committed += 1;
}

bool entry_within_record(sweep_output& out, const slice_entry& e) {
    std::lock_guard<std::mutex> guard(out.spool_lock);
    const std::uint64_t end = e.cells_offset + e.cells_size;
    return out.spool_writing.empty() || end <= *out.spool_writing.begin();
}

void write_tail(sweep_output& out, const std::string& text) {
    if (out.error == 0) {
        out.error = out.stream ? write_stream(out.fd, text.data(), text.size(), stop_flag())
                               : write_whole(out.fd, text);
    }
    if (out.error == 0) {
        out.state.output_bytes += text.size();
        out.state.output_check = crc32c_extend(out.state.output_check, text);
    }
}

void check_output_unchanged(sweep_output& out) {
    struct stat st {};
    if (!out.durable || out.error != 0 || fstat(out.fd, &st) != 0) {
        return;
    }
    if (st.st_nlink == 0) {
        out.changed = "'" + out.path + "' was removed while the search ran; the search stopped";
    } else if (static_cast<std::uint64_t>(st.st_size) != out.state.output_bytes) {
        out.changed = "'" + out.path + "' was changed while the search ran: it holds " +
                      decimal(static_cast<std::uint64_t>(st.st_size)) + " bytes where " +
                      decimal(out.state.output_bytes) + " were written; the search stopped";
    }
    if (!out.changed.empty()) {
        out.error = ESTALE;
    }
}

void save_progress(sweep_output& out) {
    check_output_unchanged(out);
    if (!out.durable || out.error != 0) {
        return;
    }
    {
        std::lock_guard<std::mutex> guard(out.spool_lock);
        if (out.spool_error != 0) {
            return;
        }
        // Whole entries only: up to the first one still being written.
        out.state.spool_bytes =
            out.spool_writing.empty() ? out.spool_end : *out.spool_writing.begin();
    }
    // The data first, then the record that vouches for it.
    if (fsync(out.spool_fd) != 0 || fsync(out.fd) != 0) {
        out.error = errno;
        return;
    }
    out.error = replace_file(out.record_path, record_text(out.state));
    // The lines the record before this one vouched for are given back: so
    // that even that record, were it all that is left, still resumes.
    if (out.error == 0) {
        for (const auto& [at, size] : out.vouched_text) {
            give_back(out, at, size);
        }
        out.vouched_text = std::move(out.committed_text);
        out.committed_text.clear();
    }
}

std::string output_failure(sweep_output& out) {
    if (!out.changed.empty()) {
        return out.changed;
    }
    if (const int error = spool_failure(out); error != 0) {
        return (out.durable ? "cannot write '" + out.spool_path + "'"
                            : "cannot write the scratch file in '" + scratch_folder() + "'") +
               ": " + std::strerror(error);
    }
    // EINTR: a write given up for a stop signal, which the summary says.
    if (out.error != 0 && out.error != EINTR) {
        return (out.to_stdout ? std::string("write error") : "cannot write '" + out.path + "'") +
               ": " + std::strerror(out.error);
    }
    return "";
}

void finish_output(sweep_output& out) {
    if (out.error == 0 && out.durable && fsync(out.fd) != 0) {
        out.error = errno;
    }
    if (out.durable && out.error == 0) {
        unlink(out.record_path.c_str());
        unlink(out.spool_path.c_str());
        sync_folder_of(out.path);
    }
    if (!out.to_stdout && out.fd >= 0 && close(out.fd) != 0 && out.error == 0) {
        out.error = errno;
    }
    out.fd = -1;
}
