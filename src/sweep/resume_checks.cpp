// A rerun's checks of what a killed search left: the record, every spool
// entry it vouches for, whether its numbers fit the spool, and FILE's
// vouched part, all before anything is changed.
#include "resume_checks.hpp"

#include <algorithm>
#include <fcntl.h>
#include <utility>

#include "checksum.hpp"
#include "durable_files.hpp"
#include "mantissa_text.hpp"
#include "output_files.hpp"
#include "work_queue.hpp"

namespace {

// Why a spool's entries cannot be taken.
enum class spool_fault : std::uint8_t { none, unreadable, torn, checksum };

// Files are read for their checksums this many bytes at a time, into a
// buffer that stays in the cache: read a megabyte at a time, into fresh
// pages, the checks of a rerun of the 7-digit space took 2 ms longer.
constexpr std::uint64_t read_chunk = std::uint64_t{1} << 16;

// Extends `crc` over `size` bytes of a file from `at`, a chunk at a time,
// read into `piece`; gives 0, or the errno where they cannot be read. The
// buffer is the caller's, grown only as needed: a spool holds tens of
// thousands of entries, most of a few bytes, and a buffer made and cleared
// for each cost a rerun most of its checks.
int extend_check(int fd, std::uint64_t at, std::uint64_t size, std::uint32_t& crc,
                 std::string& piece) {
    if (piece.size() < std::min(read_chunk, size)) {
        piece.resize(static_cast<std::size_t>(std::min(read_chunk, size)));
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

// The headers are read through a window that starts small after an
// entry's lines, where the next header may be the only one before more
// lines, and doubles while the headers run on past its end, up to 64 KiB.
// One read a header cost a rerun of the 7-digit space a microsecond an
// entry, and a window of 64 KiB after every entry of many lines read 6 MB
// of its spool where these read 1.
constexpr std::uint64_t least_header_window = std::uint64_t{1} << 12;
constexpr std::uint64_t header_window = std::uint64_t{1} << 16;

// An entry's header is one line of eight numbers, none over 39 digits,
// and none under one: "slice 0 0 0 0 0 0 0 0\n".
constexpr std::uint64_t longest_header = 512;
constexpr std::uint64_t shortest_header = 22;

// Why one entry cannot be taken, and the errno where it cannot be read.
struct entry_fault {
    spool_fault fault = spool_fault::none;
    int error = 0;
};

// The spool's entries up to `length`, in spool order, and the checksum of
// each one's header fields.
spool_fault read_headers(int fd, std::uint64_t length, std::vector<slice_entry>& entries,
                         std::vector<std::uint32_t>& header_checks, int& error) {
    std::string window(static_cast<std::size_t>(header_window), '\0');
    std::uint64_t window_at = 0, window_size = 0, want = least_header_window;
    for (std::uint64_t offset = 0; offset < length;) {
        const std::uint64_t size = std::min(longest_header, length - offset);
        if (offset < window_at || offset + size > window_at + window_size) {
            want = offset <= window_at + window_size ? std::min(2 * want, header_window)
                                                     : least_header_window;
            window_at = offset;
            window_size = std::min(want, length - offset);
            error = read_whole(fd, window.data(), static_cast<std::size_t>(window_size),
                               static_cast<long long>(offset));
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
    return spool_fault::none;
}

// Where a committed slice's lines begin in FILE, and the entry read so.
struct file_place {
    std::uint64_t slice, at;
    std::size_t entry;
};

// An entry whose slice is not committed has no place in FILE.
constexpr std::size_t no_place = ~std::size_t{0};

// The committed slices' places in FILE, which holds their lines in slice
// order; of a slice twice in the spool (which the record cannot fit), the
// last entry. `place_of` gets each entry's slice's place, or no_place.
std::vector<file_place> places_in_file(const std::vector<slice_entry>& entries,
                                       std::uint64_t committed,
                                       std::vector<std::size_t>& place_of) {
    std::vector<file_place> in_file;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].slice < committed) {
            in_file.push_back({entries[i].slice, entries[i].text_size, i});
        }
    }
    std::stable_sort(in_file.begin(), in_file.end(),
                     [](const auto& x, const auto& y) { return x.slice < y.slice; });
    place_of.assign(entries.size(), no_place);
    std::size_t kept = 0;
    for (const auto& place : in_file) {
        if (kept != 0 && in_file[kept - 1].slice == place.slice) {
            in_file[kept - 1] = place;
        } else {
            in_file[kept++] = place;
        }
        place_of[place.entry] = kept - 1;
    }
    in_file.resize(kept);
    std::uint64_t at = 0;
    for (auto& place : in_file) {
        at += std::exchange(place.at, at);
    }
    return in_file;
}

// FILE is read in pieces of this many bytes, each on any thread.
constexpr std::uint64_t file_piece = std::uint64_t{1} << 20;

// How many of `threads` to read `bytes` on: a thread for each 4 MiB. A
// thread took 0.1 ms to start here, about what a thread reads of 4 MiB
// in that time, and a rerun of the 7-digit space, with 10 MB to read,
// spent more in starting threads for its checks than in reading.
unsigned threads_to_read(std::uint64_t bytes, unsigned threads) {
    constexpr std::uint64_t per_thread = std::uint64_t{1} << 22;
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(bytes / per_thread + 1, 1, std::max(1u, threads)));
}

// The committed slices' entries checked against FILE: `checks`, each
// entry's checksum of its header's fields, goes on over the lines of
// those that have lines in FILE, and `file_check` gets the checksum
// of FILE's first `covered` bytes, the lines of the places that lie
// within `file_bytes`; a piece that cannot be read faults the entries in
// it. Read a piece of FILE at a time, not an entry at a time: most entries
// hold a few lines, and a read of each cost a rerun of the 7-digit space
// most of its check of FILE. The places tile FILE, so each piece is the
// parts of entries in it, and both checksums are taken in one pass.
void check_file_lines(int file_fd, const std::vector<file_place>& in_file,
                      const std::vector<slice_entry>& entries, std::uint64_t file_bytes,
                      unsigned threads, std::vector<std::uint32_t>& checks,
                      std::vector<entry_fault>& faults, std::uint32_t& file_check) {
    std::uint64_t covered = 0;
    for (const file_place& place : in_file) {
        const std::uint64_t end = place.at + entries[place.entry].text_size;
        if (end <= file_bytes) {
            covered = end;
        }
    }
    const auto within = [&](const file_place& p) {
        const std::uint64_t size = entries[p.entry].text_size;
        return size != 0 && p.at + size <= covered;
    };
    const std::size_t pieces = static_cast<std::size_t>((covered + file_piece - 1) / file_piece);
    // Of each piece: its checksum, and the checksum of the part in it of
    // each entry it holds a part of, in FILE order; an entry's first part
    // goes on from its header's.
    std::vector<std::uint32_t> piece_checks(pieces);
    std::vector<int> piece_errors(pieces);
    std::vector<std::vector<std::uint32_t>> parts(pieces);
    std::vector<std::string> buffers(std::max(1u, threads));
    run_jobs(pieces, threads_to_read(covered, threads), [&](std::size_t j, unsigned t) {
        const std::uint64_t from = j * file_piece, to = std::min(covered, from + file_piece);
        std::string& chunk = buffers[t];
        chunk.resize(static_cast<std::size_t>(read_chunk));
        // The first place that ends after `from`.
        auto p = std::partition_point(in_file.begin(), in_file.end(), [&](const file_place& q) {
            return q.at + entries[q.entry].text_size <= from;
        });
        std::uint32_t whole = 0;
        for (std::uint64_t at = from; at < to; at += read_chunk) {
            const std::uint64_t end = std::min(to, at + read_chunk);
            piece_errors[j] = read_whole(file_fd, chunk.data(), static_cast<std::size_t>(end - at),
                                         static_cast<long long>(at));
            if (piece_errors[j] != 0) {
                return;
            }
            // Each place's part in the piece is begun in the chunk where
            // the place or the piece begins, and goes on over the chunks.
            for (; p != in_file.end() && p->at < end; ++p) {
                const std::uint64_t place_end = p->at + entries[p->entry].text_size;
                if (within(*p)) {
                    const std::uint64_t a = std::max(p->at, at), b = std::min(place_end, end);
                    if (a == std::max(p->at, from)) {
                        parts[j].push_back(a == p->at ? checks[p->entry] : 0);
                    }
                    crc32c_extend_both(parts[j].back(), whole, chunk.data() + (a - at), b - a);
                }
                if (place_end > end) {
                    break; // on into the next chunk
                }
            }
        }
        piece_checks[j] = whole;
    });
    // Each entry's parts joined, in FILE order, piece by piece.
    std::vector<std::size_t> next_part(pieces);
    for (const file_place& place : in_file) {
        if (!within(place)) {
            continue;
        }
        const std::uint64_t end = place.at + entries[place.entry].text_size;
        std::uint32_t crc = 0;
        int failed = 0;
        for (std::uint64_t j = place.at / file_piece; j * file_piece < end; ++j) {
            const std::uint64_t a = std::max(place.at, j * file_piece),
                                b = std::min(end, (j + 1) * file_piece);
            if (piece_errors[j] != 0) {
                failed = piece_errors[j];
            } else {
                const std::uint32_t part = parts[j][next_part[j]++];
                crc = a == place.at ? part : crc32c_join(crc, part, b - a);
            }
        }
        if (failed != 0) {
            faults[place.entry] = {spool_fault::unreadable, failed};
        } else {
            checks[place.entry] = crc;
        }
    }
    file_check = 0;
    for (std::size_t j = 0; j < pieces; ++j) {
        file_check = crc32c_join(file_check, piece_checks[j],
                                 std::min(covered, (j + 1) * file_piece) - j * file_piece);
    }
}

// The entries of a spool, up to the length its record vouches for, each
// checked against its checksum on up to `threads` threads; `bad` gets the
// slice of one that fails, the first in the spool. The lines of the first
// `committed` slices are read from FILE, which holds them in slice order:
// their room in the spool may have been given back. An entry that names a
// committed slice but whose lines would lie past the `file_bytes` the
// record vouches for was changed: its checksum cannot hold. `file_check`
// gets the checksum of FILE's lines so read: where the record fits the
// entries, that of FILE's first `file_bytes`, got without reading FILE a
// second time. Read a piece at a time: a spool can be larger than memory.
spool_fault read_spool(int fd, std::uint64_t length, std::vector<slice_entry>& entries,
                       std::uint64_t& bad, int file_fd, std::uint64_t committed,
                       std::uint64_t file_bytes, unsigned threads, int& error,
                       std::uint32_t& file_check) {
    // Each entry's checksum, of its header's fields so far: as many as
    // the entries have room for.
    std::vector<std::uint32_t> checks;
    checks.reserve(entries.capacity());
    // The headers are read at many places, most a few bytes apart. Where
    // committed lines had left holes, the kernel read ahead of each up to
    // 128 KiB of zeroed pages, most of what reading the headers cost (2
    // of 2.5 ms at 7 digits); the entries' lines are read as they lie.
    posix_fadvise(fd, 0, 0, POSIX_FADV_RANDOM);
    const spool_fault headers = read_headers(fd, length, entries, checks, error);
    posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    if (headers != spool_fault::none) {
        return headers;
    }
    std::vector<std::size_t> place_of;
    const std::vector<file_place> in_file = places_in_file(entries, committed, place_of);
    std::vector<entry_fault> faults(entries.size());
    check_file_lines(file_fd, in_file, entries, file_bytes, threads, checks, faults, file_check);
    // What is left to read of each entry: the lines not in FILE, and the
    // map's cells; and the entries cut into jobs of consecutive ones, each
    // up to a megabyte to read or 256 entries. A job an entry, most of
    // which have nothing left to read, kept the threads waiting on one
    // another for a third of the time they read.
    constexpr std::uint64_t job_bytes_most = std::uint64_t{1} << 20;
    constexpr std::size_t job_entries_most = 256;
    std::vector<std::size_t> job_starts{0};
    std::uint64_t spool_bytes = 0, job_bytes = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::size_t p = place_of[i];
        const std::uint64_t left =
            entries[i].cells_size +
            (p == no_place || in_file[p].entry != i ? entries[i].text_size : 0);
        if (i > job_starts.back() &&
            (job_bytes + left > job_bytes_most || i - job_starts.back() == job_entries_most)) {
            job_starts.push_back(i);
            job_bytes = 0;
        }
        job_bytes += left;
        spool_bytes += left;
    }
    job_starts.push_back(entries.size());
    const auto check_entry = [&](std::size_t i, std::string& piece) {
        const slice_entry& e = entries[i];
        std::uint32_t crc = checks[i];
        const std::size_t p = place_of[i];
        int& read = faults[i].error;
        if (read != 0) {
            return; // its piece of FILE could not be read
        }
        if (p == no_place) {
            read = extend_check(fd, e.text_offset, e.text_size, crc, piece);
        } else if (in_file[p].at + e.text_size > file_bytes) {
            faults[i].fault = spool_fault::checksum;
            return;
        } else if (in_file[p].entry != i) {
            // An earlier entry of the same slice, which the record cannot
            // fit; the last one's lines went into `checks` with FILE's pieces.
            read = extend_check(file_fd, in_file[p].at, e.text_size, crc, piece);
        }
        if (read == 0) {
            read = extend_check(fd, e.cells_offset, e.cells_size, crc, piece);
        }
        faults[i].fault = read != 0        ? spool_fault::unreadable
                          : crc != e.check ? spool_fault::checksum
                                           : spool_fault::none;
    };
    const unsigned entry_threads = threads_to_read(spool_bytes, threads);
    std::vector<std::string> pieces(entry_threads);
    run_jobs(job_starts.size() - 1, entry_threads, [&](std::size_t j, unsigned t) {
        for (std::size_t i = job_starts[j]; i < job_starts[j + 1]; ++i) {
            check_entry(i, pieces[t]);
        }
    });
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
    std::vector<std::uint64_t> slices;
    slices.reserve(entries.size());
    std::uint64_t committed_lines = 0, committed_found = 0;
    for (const slice_entry& e : entries) {
        slices.push_back(e.slice);
        if (e.slice < state.committed) {
            ++committed_found;
            committed_lines += e.text_size;
        }
    }
    std::sort(slices.begin(), slices.end());
    return std::adjacent_find(slices.begin(), slices.end()) == slices.end() &&
           committed_found == state.committed &&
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
    // Room for an entry of each slice, no more than the spool can hold:
    // grown an entry at a time, the entries of a rerun of the 7-digit
    // space were copied and their fresh pages faulted in, for 2 ms.
    finished.reserve(static_cast<std::size_t>(
        std::min(out.slices, state->spool_bytes / shortest_header + 1)));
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
