// The files a run writes besides its lines, checked before any of them is
// touched: that no two outputs are one file, and the map's target.
#include "output_targets.hpp"

#include <cstdlib>

#include "output_files.hpp"
#include "sweep_interrupts.hpp"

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
            return refusal_status(std::string("the map '") + map + "' is " + o.what + " '" +
                                  o.path + "': give the map another name");
        }
    }
    return 0;
}

int open_map_target(const char* path, map_target& map) {
    struct stat st {};
    const bool exists = stat(path, &st) == 0;
    if (exists && S_ISDIR(st.st_mode)) {
        return failure_status(std::string("cannot create the map '") + path + "'", EISDIR);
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
                   : failure_status(std::string("cannot open the map '") + path + "'", errno);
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
        return failure_status(std::string("cannot create the map '") + path + "'", error);
    }
    // The same lock as a search's FILE: neither takes the other's file.
    if (exists) {
        map.lock_fd = open(target.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (map.lock_fd >= 0 && !hold_output(map.lock_fd)) {
            abandon_map_target(map);
            return refusal_status(
                std::string("the map '") + path +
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
