#include "sweep_output.hpp"

#include <algorithm>
#include <cerrno>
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
#include "sweep_options.hpp"

namespace {

bool read_file_text(const std::string& path, std::string& text, int& error) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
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

// Why a spool's entries cannot be taken.
enum class spool_fault : std::uint8_t { none, unreadable, torn, checksum };

// Extends `crc` over `size` bytes of a file from `at`, a piece at a time;
// false where they cannot be read.
bool extend_check(int fd, std::uint64_t at, std::uint64_t size, std::uint32_t& crc) {
    std::string piece(std::size_t{1} << 20, '\0');
    for (const std::uint64_t end = at + size; at < end;) {
        const std::size_t n =
            static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), end - at));
        if (read_whole(fd, piece.data(), n, static_cast<long long>(at)) != 0) {
            return false;
        }
        crc = crc32c_extend(crc, piece.data(), n);
        at += n;
    }
    return true;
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
                       std::uint64_t file_bytes) {
    std::string head;
    std::vector<std::uint32_t> header_checks;
    for (std::uint64_t offset = 0; offset < length;) {
        head.resize(static_cast<std::size_t>(std::min(longest_header, length - offset)));
        if (read_whole(fd, head.data(), head.size(), static_cast<long long>(offset)) != 0) {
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
        const bool read = from_file != in_file.end()
                              ? extend_check(file_fd, from_file->second, e.text_size, crc)
                              : extend_check(fd, e.text_offset, e.text_size, crc);
        if (!read || !extend_check(fd, e.cells_offset, e.cells_size, crc)) {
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

// The CRC-32C of FILE's first `size` bytes; false where they cannot be read.
bool prefix_check(int fd, std::uint64_t size, std::uint32_t& crc) {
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
    out.spool_fd = open(out.spool_path.c_str(), O_RDWR | O_CLOEXEC);
    if (out.fd < 0 || out.spool_fd < 0 ||
        file_size(out.fd) < static_cast<long long>(state->output_bytes) ||
        file_size(out.spool_fd) < static_cast<long long>(state->spool_bytes)) {
        return refuse(std::string("cannot resume: '") + path + "' or '" + out.spool_path +
                      "' no longer holds what '" + out.record_path + "' records" + afresh);
    }
    std::uint64_t bad = 0;
    switch (read_spool(out.spool_fd, state->spool_bytes, finished, bad, out.fd,
                       lines_per_slice ? state->committed : 0, state->output_bytes)) {
    case spool_fault::none:
        break;
    case spool_fault::checksum:
        return refuse("cannot resume: the entry of slice " + decimal(bad) + " in '" +
                      out.spool_path + "' fails its checksum: it was changed or damaged" + afresh);
    default:
        return refuse(std::string("cannot resume: '") + out.spool_path +
                      "' no longer holds what '" + out.record_path + "' records" + afresh);
    }
    if (!record_fits_spool(*state, finished, lines_per_slice)) {
        return refuse("cannot resume: the numbers in '" + out.record_path +
                      "' cannot all be true of '" + out.spool_path + "'" + afresh);
    }
    std::uint32_t crc = 0;
    if (!prefix_check(out.fd, state->output_bytes, crc) || crc != state->output_check) {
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

int open_sweep_output(const char* path, const std::string& search, bool lines_per_slice,
                      sweep_output& out, std::vector<slice_entry>& finished) {
    out.state = {search, 0, 0, 0, 0};
    if (path == nullptr) {
        out.fd = STDOUT_FILENO;
        out.spool_fd = open_scratch_file();
        return 0;
    }
    out.path = path;
    out.record_path = out.path + ".resume";
    out.spool_path = out.path + ".spool";
    std::string record;
    int error = 0;
    // Whether a record is there, read into `record`.
    const auto read_record = [&] {
        return read_file_text(out.record_path, record, error) || error == ENOENT;
    };
    if (!read_record()) {
        return cannot("cannot read '" + out.record_path + "'", error);
    }
    bool resuming = error == 0;
    // FILE is opened without truncating it: another search may hold it. It
    // is read too, to check the part a record vouches for, where it may be.
    const int create = resuming ? 0 : O_CREAT;
    out.fd = open(path, O_RDWR | create | O_CLOEXEC, 0666);
    if (out.fd < 0 && errno == EACCES) {
        out.fd = open(path, O_WRONLY | create | O_CLOEXEC, 0666);
    }
    if (out.fd < 0 && !resuming) {
        return cannot(std::string("cannot create '") + path + "'", errno);
    }
    struct stat st {};
    const bool regular = out.fd >= 0 && fstat(out.fd, &st) == 0 && S_ISREG(st.st_mode);
    if (regular && !hold_output(out.fd)) {
        return refuse(std::string("'") + path +
                      "' is being written by another search still running; wait for it to "
                      "end, or stop it and run this one again to resume");
    }
    if (regular) {
        // Held now: the record as the last holder left it.
        if (!read_record()) {
            return cannot("cannot read '" + out.record_path + "'", error);
        }
        resuming = error == 0;
    }
    if (resuming) {
        out.durable = true;
        return resume(path, search, record, lines_per_slice, out, finished);
    }
    out.durable = regular;
    if (!out.durable) {
        // A pipe or a device: written straight through, nothing to resume.
        out.spool_fd = open_scratch_file();
        return 0;
    }
    if (ftruncate(out.fd, 0) != 0) {
        return cannot(std::string("cannot write '") + path + "'", errno);
    }
    out.spool_fd = open(out.spool_path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (out.spool_fd < 0) {
        return cannot("cannot create '" + out.spool_path + "'", errno);
    }
    save_progress(out);
    return out.error == 0 ? 0 : cannot("cannot write '" + out.record_path + "'", out.error);
}

slice_entry spool_slice_lines(sweep_output& out, std::uint64_t slice, const pair_counts& counts,
                              const line_maker& lines, const std::string& cells) {
    std::uint64_t text_size = 0;
    lines([&](std::string_view piece) { text_size += piece.size(); });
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
        out.error = write_whole(out.fd, text);
    }
    if (out.error == 0) {
        out.state.output_bytes += text.size();
        out.state.output_check = crc32c_extend(out.state.output_check, text);
    }
}

void save_progress(sweep_output& out) {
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

void finish_output(sweep_output& out) {
    if (out.fd != STDOUT_FILENO && out.error == 0 && out.durable && fsync(out.fd) != 0) {
        out.error = errno;
    }
    if (out.durable && out.error == 0) {
        unlink(out.record_path.c_str());
        unlink(out.spool_path.c_str());
        sync_folder_of(out.path);
    }
    if (out.fd != STDOUT_FILENO && out.fd >= 0 && close(out.fd) != 0 && out.error == 0) {
        out.error = errno;
    }
    out.fd = -1;
}
