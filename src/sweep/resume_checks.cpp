// A rerun's checks of what a killed search left: the record, every spool
// entry it vouches for, whether its numbers fit the spool, and FILE's
// vouched part, all before anything is changed.
#include "resume_checks.hpp"

#include <algorithm>
#include <set>
#include <utility>

#include "checksum.hpp"
#include "durable_files.hpp"
#include "mantissa_text.hpp"
#include "output_files.hpp"
#include "work_queue.hpp"

namespace {

// Why a spool's entries cannot be taken.
enum class spool_fault : std::uint8_t { none, unreadable, torn, checksum };

// Extends `crc` over `size` bytes of a file from `at`, a piece of at most
// 1 MB at a time, read into `piece`; gives 0, or the errno where they
// cannot be read. The buffer is the caller's, grown only as needed: a
// spool holds tens of thousands of entries, most of a few bytes, and a
// megabyte made and cleared for each cost a rerun most of its checks.
int extend_check(int fd, std::uint64_t at, std::uint64_t size, std::uint32_t& crc,
                 std::string& piece) {
    constexpr std::uint64_t most = std::uint64_t{1} << 20;
    if (piece.size() < std::min(most, size)) {
        piece.resize(static_cast<std::size_t>(std::min(most, size)));
    }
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

// The headers are read through a window of this many bytes, where one
// read a header cost a rerun of the 7-digit space a microsecond an entry;
// not more, for the room of lines written to FILE reads as zeros.
constexpr std::uint64_t header_window = std::uint64_t{1} << 16;

// An entry's header is one line of eight numbers, none over 39 digits.
constexpr std::uint64_t longest_header = 512;

// Why one entry cannot be taken, and the errno where it cannot be read.
struct entry_fault {
    spool_fault fault = spool_fault::none;
    int error = 0;
};

// The entries of a spool, up to the length its record vouches for, each
// checked against its checksum on up to `threads` threads; `bad` gets the
// slice of one that fails, the first in the spool. The lines of the first
// `committed` slices are read from FILE, which holds them in slice order:
// their room in the spool may have been given back. An entry that names a
// committed slice but whose lines would lie past the `file_bytes` the
// record vouches for was changed: its checksum cannot hold. `file_check`
// gets the checksum of FILE's lines so read, joined in slice order: where
// the record fits the entries, that of FILE's first `file_bytes`, got
// without reading FILE a second time. Read a piece at a time: a spool can
// be larger than memory.
spool_fault read_spool(int fd, std::uint64_t length, std::vector<slice_entry>& entries,
                       std::uint64_t& bad, int file_fd, std::uint64_t committed,
                       std::uint64_t file_bytes, unsigned threads, int& error,
                       std::uint32_t& file_check) {
    std::string window;
    std::uint64_t window_at = 0;
    std::vector<std::uint32_t> header_checks;
    for (std::uint64_t offset = 0; offset < length;) {
        const std::uint64_t size = std::min(longest_header, length - offset);
        if (offset < window_at || offset + size > window_at + window.size()) {
            window_at = offset;
            window.resize(static_cast<std::size_t>(std::min(header_window, length - offset)));
            error = read_whole(fd, window.data(), window.size(), static_cast<long long>(offset));
            if (error != 0) {
                return spool_fault::unreadable;
            }
        }
        const std::string_view head = std::string_view(window).substr(
            static_cast<std::size_t>(offset - window_at), static_cast<std::size_t>(size));
        std::size_t header = 0;
        auto e = parse_entry_header(head, header);
        if (!e || length - offset - header < e->text_size + e->cells_size) {
            return spool_fault::torn;
        }
        header_checks.push_back(header_check(head.substr(0, header - 1)));
        place_entry(*e, offset, header);
        entries.push_back(*e);
        offset += header + e->text_size + e->cells_size;
    }
    // Where each committed slice's lines begin in FILE, by slice, and the
    // entry that is read so; of a slice twice in the spool (which the
    // record cannot fit), the last.
    struct file_place {
        std::uint64_t slice, at;
        std::size_t entry;
    };
    std::vector<file_place> in_file;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].slice < committed) {
            in_file.push_back({entries[i].slice, entries[i].text_size, i});
        }
    }
    std::stable_sort(in_file.begin(), in_file.end(),
                     [](const auto& x, const auto& y) { return x.slice < y.slice; });
    std::size_t kept = 0;
    for (const auto& place : in_file) {
        if (kept != 0 && in_file[kept - 1].slice == place.slice) {
            in_file[kept - 1] = place;
        } else {
            in_file[kept++] = place;
        }
    }
    in_file.resize(kept);
    std::uint64_t at = 0;
    for (auto& place : in_file) {
        at += std::exchange(place.at, at);
    }
    const auto place_of = [&](std::uint64_t slice) {
        const auto it =
            std::lower_bound(in_file.begin(), in_file.end(), slice,
                             [](const auto& x, std::uint64_t s) { return x.slice < s; });
        return it != in_file.end() && it->slice == slice ? it : in_file.end();
    };
    std::vector<entry_fault> faults(entries.size());
    // Each entry read from FILE: its lines' share in the checksum of FILE.
    std::vector<std::uint32_t> file_shares(entries.size());
    std::vector<std::string> pieces(std::max(1u, threads));
    run_jobs(entries.size(), std::max(1u, threads), [&](std::size_t i, unsigned t) {
        const slice_entry& e = entries[i];
        std::uint32_t crc = header_checks[i];
        const auto from_file = place_of(e.slice);
        int& read = faults[i].error;
        if (from_file == in_file.end()) {
            read = extend_check(fd, e.text_offset, e.text_size, crc, pieces[t]);
        } else if (from_file->at + e.text_size > file_bytes) {
            faults[i].fault = spool_fault::checksum;
            return;
        } else {
            std::uint32_t lines = 0;
            read = extend_check(file_fd, from_file->at, e.text_size, lines, pieces[t]);
            crc = crc32c_join(crc, lines, e.text_size);
            file_shares[i] = crc32c_carry(lines, file_bytes - from_file->at - e.text_size);
        }
        if (read == 0) {
            read = extend_check(fd, e.cells_offset, e.cells_size, crc, pieces[t]);
        }
        faults[i].fault = read != 0        ? spool_fault::unreadable
                          : crc != e.check ? spool_fault::checksum
                                           : spool_fault::none;
    });
    file_check = 0;
    for (const file_place& place : in_file) {
        file_check ^= file_shares[place.entry];
    }
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (faults[i].fault != spool_fault::none) {
            bad = entries[i].slice;
            error = faults[i].error;
            return faults[i].fault;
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

} // namespace

int resume_output(const char* path, const std::string& search, const std::string& record,
                  bool lines_per_slice, sweep_output& out, std::vector<slice_entry>& finished) {
    const std::string afresh = "; remove '" + out.record_path + "' to start afresh";
    record_fault fault = record_fault::none;
    const auto state = parse_record(record, fault);
    if (!state) {
        return refusal_status("'" + out.record_path +
                              (fault == record_fault::checksum
                                   ? "' fails its checksum: it was changed or damaged"
                                   : "' is not a record this tool can read") +
                              afresh);
    }
    if (state->search != search) {
        return refusal_status(std::string("'") + out.record_path + "' records another search (" +
                              state->search +
                              "); finish that one, or remove the record to start afresh");
    }
    const std::string lost = std::string("cannot resume: '") + path + "' or '" + out.spool_path +
                             "' no longer holds what '" + out.record_path + "' records" + afresh;
    out.spool_fd = open(out.spool_path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    if (out.spool_fd < 0 && errno == ELOOP) {
        return refuse_link(out.spool_path);
    }
    if (out.spool_fd < 0 && errno != ENOENT) {
        return failure_status("cannot open '" + out.spool_path + "' to resume", errno);
    }
    if (out.spool_fd < 0 || file_size(out.fd) < static_cast<long long>(state->output_bytes) ||
        file_size(out.spool_fd) < static_cast<long long>(state->spool_bytes)) {
        return refusal_status(lost);
    }
    // Checking FILE means reading it: a FILE this user may only write is
    // said to be so, and the work it holds is kept.
    if (out.write_only && state->output_bytes != 0) {
        return failure_status(std::string("cannot resume: cannot read '") + path + "' to check it",
                              EACCES);
    }
    std::uint64_t bad = 0;
    int error = 0;
    std::uint32_t crc = 0;
    switch (read_spool(out.spool_fd, state->spool_bytes, finished, bad, out.fd,
                       lines_per_slice ? state->committed : 0, state->output_bytes,
                       out.check_threads, error, crc)) {
    case spool_fault::none:
        break;
    case spool_fault::checksum:
        return refusal_status("cannot resume: the entry of slice " + decimal(bad) + " in '" +
                              out.spool_path + "' fails its checksum: it was changed or damaged" +
                              afresh);
    case spool_fault::unreadable:
        if (error != EIO) {
            return failure_status(
                "cannot resume: cannot read '" + out.spool_path + "' or '" + path + "'", error);
        }
        return refusal_status(lost);
    default:
        return refusal_status(lost);
    }
    if (!record_fits_spool(*state, finished, lines_per_slice)) {
        return refusal_status("cannot resume: the numbers in '" + out.record_path +
                              "' cannot all be true of '" + out.spool_path + "'" + afresh);
    }
    // The entries fit: FILE's first bytes are the committed slices' lines,
    // read and joined above.
    if (crc != state->output_check) {
        return refusal_status(std::string("cannot resume: '") + path + "' was changed: its first " +
                              decimal(state->output_bytes) + " bytes are not those '" +
                              out.record_path + "' vouches for" + afresh);
    }
    // Drop whatever was written after the record was last made durable.
    if (ftruncate(out.fd, static_cast<off_t>(state->output_bytes)) != 0 ||
        ftruncate(out.spool_fd, static_cast<off_t>(state->spool_bytes)) != 0 ||
        lseek(out.fd, static_cast<off_t>(state->output_bytes), SEEK_SET) < 0) {
        return failure_status(std::string("cannot resume in '") + path + "'", errno);
    }
    out.state = *state;
    out.spool_end = state->spool_bytes;
    out.written_back = state->output_bytes;
    return 0;
}
