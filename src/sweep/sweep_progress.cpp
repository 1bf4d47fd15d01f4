// The progress line's text, and its writing over itself on a terminal.
#include "sweep_progress.hpp"

#include <algorithm>
#include <cstdio>

namespace {

// Units change at 90 of the smaller one: 89 gives "89 s", 120 "2 min", 5400 "1.5 h".
std::string seconds_text(double s) {
    char text[32];
    if (s < 90) {
        std::snprintf(text, sizeof text, "%.0f s", s);
    } else if (s < 5400) {
        std::snprintf(text, sizeof text, "%.0f min", s / 60);
    } else {
        std::snprintf(text, sizeof text, "%.1f h", s / 3600);
    }
    return text;
}

} // namespace

std::string progress_line(double work_done, double work_searched, double pairs_searched,
                          double pairs_total, double seconds) {
    // Estimated work may add up to more than 1, which would make the time left negative.
    const double share = std::clamp(work_done, 0.0, 1.0);
    // Resumed work counts in the share but not in the rate: 0.6 done, 0.1 of it in these 60 s,
    // leaves 60 * 0.4 / 0.1 = 240 s, "4 min".
    const std::string left =
        work_searched > 0 ? seconds_text(seconds * (1 - share) / work_searched) : "?";
    char text[160];
    std::snprintf(text, sizeof text, "%5.1f%% of %.3g pairs, %.3g pairs/s, %s left", 100 * share,
                  pairs_total, seconds > 0 ? pairs_searched / seconds : 0.0, left.c_str());
    return text;
}

// The spaces cover up to three characters left by a longer line before.
void show_progress(const std::string& line) {
    std::fprintf(stderr, "\r%s   \r", line.c_str());
}

void clear_progress() {
    std::fputs("\r\033[K", stderr);
}
