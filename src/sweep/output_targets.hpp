// The outputs of a run as files: -o FILE, its record and spool, and the
// map, which must be four files; and the map's picture put in place.
#pragma once

#include <string>

#include "durable_files.hpp"

// Refuses, with status 2 after a message, outputs that are one file: -o
// FILE, its record and spool, and the map, compared by device and inode
// where they exist and by their resolved paths where not. 0 otherwise.
int check_distinct_outputs(const char* output, const char* map);

// The map's picture, built unnamed beside its target, and a lock on the
// target where it exists, so that no other search takes it as its FILE
// meanwhile.
struct map_target {
    replacement_file file;
    int lock_fd = -1;
    int stream_fd = -1; // a pipe or a device, written as it is
};

// Opens it, refusing a target that is a folder or that another search
// holds; 0, or the exit status after a message.
int open_map_target(const char* path, map_target& map);
int commit_map_target(map_target& map, const std::string& picture); // 0 or an errno
void abandon_map_target(map_target& map);
