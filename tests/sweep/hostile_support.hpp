// What the hostile-use tests share: the searches they run, and small
// helpers on files, text and processes.
#pragma once

#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "run_program.hpp"

namespace hostile {

// A small search whose five lines are known, and the 6-digit space.
inline const std::string small = "800bf0-800bff bffff0-bfffff";
inline const std::string small_lines =
    "800bf3 bffff8 8 14\n800bf3 bffff9 8 14\n800bf5-800bf7 bffffc 8 14\n"
    "800bf6-800bf7 bffffd 8 14\n800bf7 bffffe 8 14\n";
inline const std::string space6 = "800000-ffffff 800000-ffffff";
inline const std::string space7 = "8000000-fffffff 8000000-fffffff";

inline bool as_root() {
    return geteuid() == 0;
}

inline bool exists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

inline std::string last_line(const std::string& text) {
    if (text.empty()) {
        return "";
    }
    const std::size_t end = text.size() - (text.back() == '\n' ? 1 : 0);
    const std::size_t start = text.rfind('\n', end == 0 ? 0 : end - 1);
    return text.substr(start == std::string::npos ? 0 : start + 1,
                       end - (start == std::string::npos ? 0 : start + 1));
}

inline std::vector<std::string> words(const std::string& text) {
    return split_text(text, ' ');
}

} // namespace hostile
