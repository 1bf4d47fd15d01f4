// Files that must never be seen half-written, and writes that are seen
// to fail. A replacement file is built unnamed in its target's folder and
// appears under the target's name only once complete and on disk, so no
// temporary file outlives the process, however it ends.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// Writes all of the bytes through short writes and interrupts; gives 0 or
// the errno of the failure (EIO where a write takes nothing).
int write_whole(int fd, const char* data, std::size_t size);
int write_whole(int fd, const std::string& text);

// The same for an output that may block (a pipe, a FIFO, a terminal): it
// waits for room at most a tenth of a second at a time and gives EINTR
// once `stop` is set, so that a reader that stalls cannot hold a signal
// off. Each write is at most PIPE_BUF bytes, which a pipe with room takes
// without blocking.
int write_stream(int fd, const char* data, std::size_t size, const std::atomic<bool>& stop);

// The same with pwrite at `offset`.
int write_whole_at(int fd, std::string_view text, std::uint64_t offset);

// pread until `size` bytes are in; 0 or an errno (EIO for a short file).
int read_whole(int fd, char* data, std::size_t size, long long offset);

// The folder that holds `path` ("." for a bare name) and the name within it.
std::string folder_of(const std::string& path);
std::string name_in_folder(const std::string& path);

struct replacement_file {
    std::string path;
    int fd = -1;
    int folder_fd = -1;
    std::string temporary; // where no unnamed file could be made: a named one
};

// Opens the unnamed file in the target's folder: a target that cannot be
// created is refused here, before any work is done. 0 or an errno.
int open_replacement(const std::string& path, replacement_file& f);

// Writes the content, makes it durable and puts it in place of the
// target; the file is closed either way. 0 or an errno.
int commit_replacement(replacement_file& f, const std::string& content);

// Drops the file unseen.
void abandon_replacement(replacement_file& f);

// The whole replacement of `path` by `content` in one call.
int replace_file(const std::string& path, const std::string& content);

// A scratch file that has no name from the start, in scratch_folder();
// -1 where none can be made.
int open_scratch_file();
std::string scratch_folder(); // $TMPDIR, or /tmp

// Removes what a replacement of `path` left when its process was killed
// between linking its file under a temporary name and the rename: the
// names "NAME.tmp-PID-N" in the target's folder. With `any_process`
// (the caller holds the lock that guards `path`) every such name goes;
// else only those of processes no longer running on this machine.
void remove_stale_temporaries(const std::string& path, bool any_process);

// Makes a change of the folder's entries (a new or removed file) durable.
int sync_folder_of(const std::string& path);
