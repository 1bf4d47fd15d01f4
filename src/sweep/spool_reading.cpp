// The spool's entries read for a rerun's checks, and FILE's committed
// lines read against them (spool_reading.hpp).
#include "spool_reading.hpp"

#include <algorithm>
#include <utility>

#include "checksum.hpp"
#include "durable_files.hpp"
#include "work_queue.hpp"

namespace {

// Files are read for their checksums this many bytes at a time, into a
// buffer that stays in the cache: read a megabyte at a time, into fresh
// pages, the checks of a rerun of the 7-digit space took 2 ms longer.
constexpr std::uint64_t read_chunk = std::uint64_t{1} << 16;

// The headers are read through a window that starts small after an
// entry's lines, where the next header may be the only one before more
// lines, and doubles while the headers run on past its end, up to 64 KiB.
// One read a header cost a rerun of the 7-digit space a microsecond an
// entry, and a window of 64 KiB after every entry of many lines read 6 MB
// of its spool where these read 1.
constexpr std::uint64_t least_header_window = std::uint64_t{1} << 12;
constexpr std::uint64_t header_window = std::uint64_t{1} << 16;

// An entry's header is one line of eight numbers, none over 39 digits.
constexpr std::uint64_t longest_header = 512;

// FILE is read in pieces of this many bytes, each on any thread.
constexpr std::uint64_t file_piece = std::uint64_t{1} << 20;

} // namespace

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

spool_fault read_headers(int fd, std::uint64_t vouched, std::uint64_t length,
                         std::vector<slice_entry>& entries,
                         std::vector<std::uint32_t>& header_checks, std::size_t& vouched_count,
                         int& error) {
    std::string window(static_cast<std::size_t>(header_window), '\0');
    std::uint64_t window_at = 0, window_size = 0, want = least_header_window;
    vouched_count = 0;
    for (std::uint64_t offset = 0; offset < length;) {
        const bool in_vouched = offset < vouched;
        const std::uint64_t end = in_vouched ? vouched : length;
        const std::uint64_t size = std::min(longest_header, end - offset);
        if (offset < window_at || offset + size > window_at + window_size) {
            want = offset <= window_at + window_size ? std::min(2 * want, header_window)
                                                     : least_header_window;
            window_at = offset;
            window_size = std::min(want, length - offset);
            error = read_whole(fd, window.data(), static_cast<std::size_t>(window_size),
                               static_cast<long long>(offset));
            if (error != 0) {
                if (in_vouched) {
                    return spool_fault::unreadable;
                }
                error = 0;
                break;
            }
        }
        const std::string_view head = std::string_view(window).substr(
            static_cast<std::size_t>(offset - window_at), static_cast<std::size_t>(size));
        std::size_t header = 0;
        auto e = parse_entry_header(head, header);
        if (!e || end - offset - header < e->text_size + e->cells_size) {
            if (in_vouched) {
                return spool_fault::torn;
            }
            break;
        }
        header_checks.push_back(header_check(head.substr(0, header - 1)));
        place_entry(*e, offset, header);
        entries.push_back(*e);
        offset += header + e->text_size + e->cells_size;
        if (in_vouched) {
            vouched_count = entries.size();
        }
    }
    return spool_fault::none;
}

std::size_t unvouched_end(const std::vector<slice_entry>& entries, std::size_t vouched_count,
                          std::uint64_t committed, std::uint64_t slices) {
    if (vouched_count == entries.size()) {
        return vouched_count;
    }
    std::size_t end = entries.size();
    std::vector<std::pair<std::uint64_t, std::size_t>> by_slice; // (slice, entry)
    by_slice.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const std::uint64_t s = entries[i].slice;
        if (i >= vouched_count && (s < committed || s >= slices)) {
            end = std::min(end, i);
        }
        by_slice.push_back({s, i});
    }
    // Of entries of one slice, in spool order, each after the first that
    // lies past the vouched part ends it; the vouched ones the record's
    // own checks refuse.
    std::sort(by_slice.begin(), by_slice.end());
    for (std::size_t k = 1; k < by_slice.size(); ++k) {
        if (by_slice[k].first == by_slice[k - 1].first && by_slice[k].second >= vouched_count) {
            end = std::min(end, by_slice[k].second);
        }
    }
    return end;
}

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

unsigned threads_to_read(std::uint64_t bytes, unsigned threads) {
    constexpr std::uint64_t per_thread = std::uint64_t{1} << 22;
    return static_cast<unsigned>(
        std::clamp<std::uint64_t>(bytes / per_thread + 1, 1, std::max(1u, threads)));
}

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
