// divider_sweep's output once open: its spool written by the workers,
// its lines committed in order, its record kept durable.
#include "sweep_output.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

#include "checksum.hpp"
#include "durable_files.hpp"
#include "mantissa_text.hpp"
#include "sweep_interrupts.hpp"

namespace {

// Entries up to this size are gathered, up to this much of them.
constexpr std::size_t small_entry_most = std::size_t{1} << 12;
constexpr std::size_t small_entries_most = std::size_t{1} << 16;

// Writes `bytes` into the spool file at `at`; 0 or the errno.
int write_spool_at(sweep_output& out, std::string_view bytes, std::uint64_t at) {
    const bool large = bytes.size() >= large_spool_write;
    std::unique_lock<std::mutex> guard(out.spool_write_lock, std::defer_lock);
    if (large) {
        out.large_spool_writes.fetch_add(1, std::memory_order_relaxed);
    }
    if (large || out.large_spool_writes.load(std::memory_order_relaxed) > 0) {
        guard.lock();
    }
    const int error = write_whole_at(out.spool_fd, bytes, at);
    if (large) {
        out.large_spool_writes.fetch_sub(1, std::memory_order_relaxed);
    }
    return error;
}

// Ends the spool's entry or gathered entries at `at`, written or failed.
void written_at(sweep_output& out, std::uint64_t at, int error) {
    std::lock_guard<std::mutex> guard(out.spool_lock);
    out.spool_writing.erase(at);
    if (error != 0 && out.spool_error == 0) {
        out.spool_error = error;
    }
}

// The gathered entries taken out to be written, under spool_lock.
std::pair<std::string, std::uint64_t> take_small_entries(sweep_output& out) {
    return {std::exchange(out.small_entries, std::string()), out.small_entries_at};
}

void write_small_entries(sweep_output& out, const std::pair<std::string, std::uint64_t>& taken) {
    if (!taken.first.empty()) {
        written_at(out, taken.second, write_spool_at(out, taken.first, taken.second));
    }
}

// A small entry, made whole, put at the spool's end among the gathered
// ones; the gathered ones written where they come to enough.
std::uint64_t gather_small_entry(sweep_output& out, const std::string& entry) {
    std::pair<std::string, std::uint64_t> full;
    std::uint64_t at;
    {
        std::lock_guard<std::mutex> guard(out.spool_lock);
        at = out.spool_end;
        out.spool_end += entry.size();
        if (out.small_entries.empty()) {
            out.small_entries_at = at;
            out.spool_writing.insert(at);
        }
        out.small_entries += entry;
        if (out.small_entries.size() >= small_entries_most) {
            full = take_small_entries(out);
        }
    }
    write_small_entries(out, full);
    return at;
}

} // namespace

void flush_small_entries(sweep_output& out) {
    std::pair<std::string, std::uint64_t> taken;
    {
        std::lock_guard<std::mutex> guard(out.spool_lock);
        taken = take_small_entries(out);
    }
    write_small_entries(out, taken);
}

slice_entry spool_slice_lines(sweep_output& out, std::uint64_t slice, const pair_counts& counts,
                              const line_maker& lines, const std::string& cells,
                              const line_measure& measure) {
    std::string kept;
    bool overflowed = false;
    const piece_sink keep = [&](std::string_view piece) {
        if (!overflowed && kept.size() + piece.size() > lines_kept_most) {
            overflowed = true;
            std::string().swap(kept);
        }
        if (!overflowed) {
            kept += piece;
        }
    };
    std::uint64_t text_size = 0;
    if (measure) {
        text_size = measure(lines_kept_most, keep);
    } else {
        lines([&](std::string_view piece) {
            text_size += piece.size();
            keep(piece);
        });
    }
    const bool keeping = !overflowed && kept.size() == text_size;
    // A slice with nothing to write needs no entry unless a record must
    // find it again.
    if (!out.durable && text_size == 0 && cells.empty()) {
        return {slice, counts, 0, 0, 0, 0, 0};
    }
    const std::string fields = entry_fields(slice, counts, text_size, cells.size());
    const std::size_t header_size = header_size_of(fields);
    slice_entry e{slice, counts, 0, text_size, 0, cells.size(), 0};
    std::uint32_t crc = crc32c_extend(0, fields);
    if (keeping && out.spool_fd >= 0 &&
        header_size + text_size + cells.size() <= small_entry_most) {
        crc = crc32c_extend(crc32c_extend(crc, kept), cells);
        e.check = crc;
        place_entry(e, gather_small_entry(out, entry_header_of(fields, crc) + kept + cells),
                    header_size);
        return e;
    }
    std::uint64_t at;
    std::pair<std::string, std::uint64_t> gathered;
    {
        // Room is taken in order under the lock; the bytes go in outside it.
        // The gathered entries go first: they are no longer at the end.
        std::lock_guard<std::mutex> guard(out.spool_lock);
        gathered = take_small_entries(out);
        at = out.spool_end;
        out.spool_end += header_size + text_size + cells.size();
        if (out.spool_fd < 0) {
            out.spool_memory.resize(static_cast<std::size_t>(out.spool_end));
        }
        out.spool_writing.insert(at);
    }
    write_small_entries(out, gathered);
    place_entry(e, at, header_size);
    // The lines are made again, a piece at a time, and written where their
    // room is; the header, with the check of all, goes in last.
    std::uint64_t next = e.text_offset;
    int error = 0;
    const auto put = [&](std::string_view bytes) {
        crc = crc32c_extend(crc, bytes);
        if (error != 0) {
            return;
        }
        if (out.spool_fd >= 0) {
            error = write_spool_at(out, bytes, next);
        } else {
            std::lock_guard<std::mutex> guard(out.spool_lock);
            out.spool_memory.replace(static_cast<std::size_t>(next), bytes.size(), bytes);
        }
        next += bytes.size();
    };
    if (keeping) {
        put(kept);
    } else {
        lines(put);
    }
    put(cells);
    if (error == 0 && next != e.cells_offset + e.cells_size) {
        error = EIO; // the lines came out different the second time
    }
    e.check = crc;
    next = at;
    put(entry_header_of(fields, crc));
    written_at(out, at, error);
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

// `size` bytes of the spool from `offset` into the start of `into`, which
// holds at least that many.
void read_spooled(sweep_output& out, std::uint64_t offset, std::uint64_t size, std::string& into) {
    if (out.spool_fd < 0) {
        std::lock_guard<std::mutex> guard(out.spool_lock);
        out.spool_memory.copy(into.data(), static_cast<std::size_t>(size),
                              static_cast<std::size_t>(offset));
    } else if (const int error =
                   read_whole(out.spool_fd, into.data(), static_cast<std::size_t>(size),
                              static_cast<long long>(offset));
               error != 0) {
        out.error = out.error != 0 ? out.error : error;
    }
}

std::string spooled(sweep_output& out, std::uint64_t offset, std::uint64_t size) {
    std::string text(static_cast<std::size_t>(size), '\0');
    read_spooled(out, offset, size, text);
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

// From how many bytes of lines FILE's writing to disk is begun.
constexpr std::uint64_t writeback_step = std::uint64_t{1} << 20;

// Begins writing FILE's lines to disk as they come, so that the fsync of
// a record or of the end waits only for the last of them: at the end of a
// rerun of the 7-digit space, which commits half its lines after the
// search, that fsync took 10 ms.
void start_writeback(sweep_output& out) {
#if defined(__linux__)
    const std::uint64_t from = out.written_back, to = out.state.output_bytes;
    if (out.durable && out.error == 0 && to - from >= writeback_step) {
        // Only a hint to the kernel: where it fails, the fsyncs still do all.
        sync_file_range(out.fd, static_cast<off_t>(from), static_cast<off_t>(to - from),
                        SYNC_FILE_RANGE_WRITE);
        out.written_back = to;
    }
#else
    (void)out;
#endif
}

} // namespace

void commit_slice(sweep_output& out, const slice_entry& e, bool lines_per_slice) {
    if (lines_per_slice) {
        // In pieces, so that a slice of many lines is never all in memory,
        // through one buffer: a string made for each piece was zeroed, and
        // large ones were fresh pages, for every byte of the lines (7 GB
        // at 9 digits).
        constexpr std::uint64_t piece = std::uint64_t{1} << 20;
        if (e.text_size != 0 && out.commit_buffer.size() < piece) {
            out.commit_buffer.resize(static_cast<std::size_t>(piece));
        }
        for (std::uint64_t done = 0; done < e.text_size && out.error == 0; done += piece) {
            const std::uint64_t size = std::min(piece, e.text_size - done);
            read_spooled(out, e.text_offset + done, size, out.commit_buffer);
            if (out.error == 0) {
                write_tail(out, std::string_view(out.commit_buffer.data(),
                                                 static_cast<std::size_t>(size)));
            }
        }
        // Written out, the lines are never read from the spool again, so
        // that their room is given back: at once on standard output, and
        // for FILE once records vouch for them (save_progress), since a
        // resume then reads them from FILE. Where the file system cannot,
        // the room is only kept.
        // An entry the record saved last does not reach goes at once too:
        // no record will read its lines from the spool. That record resumes
        // without it, and the next finds it committed, in FILE. Most
        // entries are committed soon after they are made, so that the
        // spool's lines seldom reach the disk.
        if (!out.durable || e.text_offset >= out.state.spool_bytes) {
            give_back(out, e.text_offset, e.text_size);
        } else {
            out.committed_text.push_back({e.text_offset, e.text_size});
        }
    }
    out.state.committed += 1;
}

spool_written spool_written_now(sweep_output& out) {
    std::lock_guard<std::mutex> guard(out.spool_lock);
    return {out.spool_writing.empty() ? ~std::uint64_t{0} : *out.spool_writing.begin(),
            out.spool_error != 0};
}

void write_tail(sweep_output& out, std::string_view text) {
    if (out.error == 0) {
        out.error = out.stream ? write_stream(out.fd, text.data(), text.size(), stop_flag())
                               : write_whole(out.fd, text.data(), text.size());
    }
    if (out.error == 0) {
        out.state.output_bytes += text.size();
        out.state.output_check = crc32c_extend(out.state.output_check, text);
    }
    start_writeback(out);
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

bool draft_record(sweep_output& out, record_draft& d) {
    check_output_unchanged(out);
    if (!out.durable || out.error != 0) {
        return false;
    }
    flush_small_entries(out);
    {
        std::lock_guard<std::mutex> guard(out.spool_lock);
        if (out.spool_error != 0) {
            return false;
        }
        // Whole entries only: up to the first one still being written.
        out.state.spool_bytes =
            out.spool_writing.empty() ? out.spool_end : *out.spool_writing.begin();
    }
    d.state = out.state;
    d.committed_text = std::exchange(out.committed_text, {});
    d.vouched_before = std::exchange(out.vouched_text, {});
    d.error = 0;
    return true;
}

void make_record(const sweep_output& out, record_draft& d) {
    // The data first, then the record that vouches for it.
    if (fsync(out.spool_fd) != 0 || fsync(out.fd) != 0) {
        d.error = errno;
        return;
    }
    d.error = replace_file(out.record_path, record_text(d.state));
    // The lines the record before this one vouched for are given back: so
    // that even that record, were it all that is left, still resumes.
    if (d.error == 0) {
        for (const auto& [at, size] : d.vouched_before) {
            give_back(out, at, size);
        }
    }
}

void record_made(sweep_output& out, record_draft& d) {
    if (d.error != 0) {
        out.error = out.error != 0 ? out.error : d.error;
        return;
    }
    out.vouched_text = std::move(d.committed_text);
}

void save_progress(sweep_output& out) {
    record_draft d;
    if (draft_record(out, d)) {
        make_record(out, d);
        record_made(out, d);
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
