// A rerun's checks of what a killed search left: the record, every spool
// entry it vouches for and the whole ones after them, whether its numbers
// fit the spool, and FILE's vouched part, all before anything is changed.
#include "resume_checks.hpp"

#include <algorithm>
#include <fcntl.h>
#include <utility>

#include "durable_files.hpp"
#include "mantissa_text.hpp"
#include "output_files.hpp"
#include "spool_reading.hpp"
#include "work_queue.hpp"

namespace {

// The entries of a spool, those its record vouches for and the whole ones
// written after them, each checked against its checksum on up to
// `threads` threads; `bad` gets the slice of a vouched one that fails, the
// first in the spool. Past the vouched part the first that fails ends the
// entries taken: it was being written when the search stopped. Taking
// them, a rerun of the 7-digit space killed at 70 % searched again about
// 13 slices done before the kill, where it had searched about 110 again,
// those done since the last record was drafted. The lines of the first
// `committed` slices are read from FILE, which holds them in slice order:
// their room in the spool may have been given back. An entry that names a
// committed slice but whose lines would lie past the `file_bytes` the
// record vouches for was changed: its checksum cannot hold. `file_check`
// gets the checksum of FILE's lines so read: where the record fits the
// entries, that of FILE's first `file_bytes`, got without reading FILE a
// second time. Read a piece at a time: a spool can be larger than memory.
spool_fault read_spool(int fd, const spool_extent& spool, std::vector<slice_entry>& entries,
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
    std::size_t vouched_count = 0;
    const spool_fault headers =
        read_headers(fd, spool.vouched, spool.length, entries, checks, vouched_count, error);
    posix_fadvise(fd, 0, 0, POSIX_FADV_NORMAL);
    if (headers != spool_fault::none) {
        return headers;
    }
    entries.resize(unvouched_end(entries, vouched_count, spool.committed, spool.slices));
    checks.resize(entries.size());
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
        if (faults[i].fault == spool_fault::none) {
            continue;
        }
        if (i >= vouched_count) {
            entries.resize(i); // an entry half written ends the tail
            break;
        }
        bad = entries[i].slice;
        error = faults[i].error;
        return faults[i].fault;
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
    const long long spool_size = out.spool_fd < 0 ? -1 : file_size(out.spool_fd);
    if (spool_size < static_cast<long long>(state->spool_bytes) ||
        file_size(out.fd) < static_cast<long long>(state->output_bytes)) {
        return refusal_status(lost);
    }
    // Checking FILE means reading it: a FILE this user may only write is
    // said to be so, and the work it holds is kept.
    if (out.write_only && state->output_bytes != 0) {
        return failure_status(std::string("cannot resume: cannot read '") + path + "' to check it",
                              EACCES);
    }
    const spool_extent spool{state->spool_bytes, static_cast<std::uint64_t>(spool_size),
                             state->committed, out.slices};
    // Room for an entry of each slice, no more than the spool can hold:
    // grown an entry at a time, the entries of a rerun of the 7-digit
    // space were copied and their fresh pages faulted in, for 2 ms.
    finished.reserve(
        static_cast<std::size_t>(std::min(out.slices, spool.length / shortest_header + 1)));
    std::uint64_t bad = 0;
    int error = 0;
    std::uint32_t crc = 0;
    switch (read_spool(out.spool_fd, spool, finished, bad, out.fd,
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
    // Drop whatever was written to FILE after the record was last made
    // durable, and the spool's tail past its last whole entry.
    const std::uint64_t spool_end =
        std::max(state->spool_bytes,
                 finished.empty() ? 0 : finished.back().cells_offset + finished.back().cells_size);
    if (ftruncate(out.fd, static_cast<off_t>(state->output_bytes)) != 0 ||
        ftruncate(out.spool_fd, static_cast<off_t>(spool_end)) != 0 ||
        lseek(out.fd, static_cast<off_t>(state->output_bytes), SEEK_SET) < 0) {
        return failure_status(std::string("cannot resume in '") + path + "'", errno);
    }
    out.state = *state;
    out.spool_end = spool_end;
    out.written_back = state->output_bytes;
    return 0;
}
