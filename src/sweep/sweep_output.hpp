// Where divider_sweep's lines go and how they survive a kill. Finished
// slices are put in a spool as they finish, in any order; their lines are
// copied out in slice order. With -o FILE on a regular file the spool is
// FILE.spool and FILE.resume records what is complete, made durable as the
// work goes on; a run started again with the same search resumes from it.
// On standard output the spool is a nameless scratch file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "durable_files.hpp"
#include "resume_record.hpp"

// The size from which a piece of the spool is written under
// spool_write_lock.
constexpr std::size_t large_spool_write = std::size_t{1} << 16;

struct sweep_output {
    int fd = -1;                // where the lines go
    unsigned check_threads = 1; // on which a rerun checks what it resumes
    std::uint64_t slices = 0;   // the search's, one entry each in a spool that fits
    bool to_stdout = false;
    bool stream = false;     // a pipe, a FIFO or a device: writes may block
    bool durable = false;    // keeps FILE.resume and FILE.spool
    bool write_only = false; // FILE may be written but not read
    std::string path, record_path, spool_path;
    int spool_fd = -1;
    std::string spool_memory; // when not even a scratch file could be made
    std::mutex spool_lock;
    // Held while writing a large piece to the spool file: the file system
    // takes one lock of the file for every write, on which the workers
    // waiting for a piece of a megabyte spun in the kernel (a tenth of a
    // dense run's CPU); on this one they sleep. A small piece waits less
    // than a sleep and a wake cost: the 7-digit space's 16,384 entries,
    // most of a line or none, each took a turn of the lock and a run took
    // a tenth longer. While a large piece is written a small one takes the
    // lock too, for it would only spin behind the large one: in slices of
    // 2^18 the whole 9-digit space spent a third more system time so.
    std::mutex spool_write_lock;
    std::atomic<int> large_spool_writes{0};
    std::uint64_t spool_end = 0;
    std::set<std::uint64_t> spool_writing; // offsets of entries being written
    // Small entries, most of them a header alone, gathered at the spool's
    // end and written together (flush_small_entries), under spool_lock:
    // each write to the file takes the file system's lock of it, where a
    // resumed run of the 7-digit space spent about a fifth of its CPU time
    // waiting, one write an entry. Being written, in spool_writing from
    // their first offset.
    std::string small_entries;
    std::uint64_t small_entries_at = 0;
    resume_state state{};
    std::uint64_t written_back = 0; // FILE's bytes whose writing to disk was begun
    std::string commit_buffer;      // a piece of lines on its way from the spool to FILE
    int error = 0;                  // the first failure to write the lines
    std::string changed;            // FILE deleted or changed under the search, said so
    int spool_error = 0;            // the first failure to write the spool, under spool_lock
    // Committed lines still in the spool, as offset and size: since the
    // last record, and vouched for by it; given back a record later.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> committed_text, vouched_text;
};

// The spool's first failure, or 0; safe from any thread.
int spool_failure(sweep_output& out);

// Writes the small entries gathered so far; safe from any thread. A record
// vouches for them, and a slice after them is committed, only once they
// are written.
void flush_small_entries(sweep_output& out);

// Opens the output of `search` (its description, as in the record); with
// `lines_per_slice`, each slice's lines go to FILE as it is committed,
// else FILE gets a total at the end. A record of another search is
// refused, and so are a record, a spool or a FILE that fail their checks,
// and an output that cannot be created. Gives 0, or the exit status after
// a message; `finished` gets the slices a record shows as done, in spool
// order.
int open_sweep_output(const char* path, const std::string& search, bool lines_per_slice,
                      sweep_output& out, std::vector<slice_entry>& finished);

// Lines made a piece at a time: a line_maker gives each piece to the sink,
// and gives the same bytes each time it is called. A line_measure gives
// their size, and gives the sink the lines whole where they come to at
// most `most` bytes.
using piece_sink = std::function<void(std::string_view)>;
using line_maker = std::function<void(const piece_sink&)>;
using line_measure = std::function<std::uint64_t(std::uint64_t most, const piece_sink&)>;

// Most slices' lines fit in a piece or so: those of up to this many bytes
// are kept as they are measured, not made a second time.
constexpr std::size_t lines_kept_most = std::size_t{2} << 20;

// Adds a finished slice whose lines are made a piece at a time, so that
// they are never all in memory: measured first, by `measure` or else by
// making them, and made again to be written unless they come to 2 MB or
// less, which are kept from the first time; safe from any thread. Gives
// its entry.
slice_entry spool_slice_lines(sweep_output& out, std::uint64_t slice, const pair_counts& counts,
                              const line_maker& lines, const std::string& cells,
                              const line_measure& measure = nullptr);

// Adds a finished slice; safe from any thread. Gives its entry.
slice_entry spool_slice(sweep_output& out, std::uint64_t slice, const pair_counts& counts,
                        const std::string& text, const std::string& cells);

// An entry's map cells, read back from the spool.
std::string spooled_cells(sweep_output& out, const slice_entry& e);

// An entry's lines, read back from the spool.
std::string spooled_text(sweep_output& out, const slice_entry& e);

// Copies the lines of the next slice in order to the output, or, for a
// mode whose output is a total written at the end, only counts it in.
void commit_slice(sweep_output& out, const slice_entry& e, bool lines_per_slice);

// The part of the spool a record can vouch for: up to the first entry
// still being written, and whether a write to it has failed; taken
// together, so that an entry within it is known written whole. A slice is
// committed only then, so that a record never counts a slice whose entry
// it would drop, and a lost entry is never read back as a hole.
struct spool_written {
    std::uint64_t whole_to;
    bool failed;
};
spool_written spool_written_now(sweep_output& out);

// Appends text that belongs to no slice (the --count line).
void write_tail(sweep_output& out, std::string_view text);

// Makes everything spooled and committed so far durable and records it.
void save_progress(sweep_output& out);

// A record being made, in three steps, so that the fsyncs it waits for
// can be waited for beside the commits: what it says, taken between
// commits, and the committed lines it lets go.
struct record_draft {
    resume_state state{};
    // Committed since the record before: vouched for by this one, and
    // given back once the record after it is made.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> committed_text;
    // Vouched for by the record before: given back once this one is made.
    std::vector<std::pair<std::uint64_t, std::uint64_t>> vouched_before;
    int error = 0;
};

// Takes what a record made now vouches for (the commits after it are not
// in it); false where none is to be made. Where commits are made.
bool draft_record(sweep_output& out, record_draft& d);

// Makes the drafted record durable, the data first, and gives back the
// lines it lets go; safe beside the commits and the workers.
void make_record(const sweep_output& out, record_draft& d);

// Takes in a made record, or its failure as the output's. Where commits
// are made, before the next draft.
void record_made(sweep_output& out, record_draft& d);

// Whether FILE is still the file written, of the size written: a FILE
// deleted or cut short under the search stops it, said in `changed`.
void check_output_unchanged(sweep_output& out);

// The one line that says why the output failed, or "" where it did not.
std::string output_failure(sweep_output& out);

// After the last slice: the output on disk, and the record and spool gone.
void finish_output(sweep_output& out);
