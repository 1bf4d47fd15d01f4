#include "sweep_progress.hpp"

#include <cstdio>

namespace {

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

std::string progress_line(double pairs_done, double pairs_total, double units_share,
                          double seconds) {
    const double share = pairs_total == 0 ? 1 : pairs_done / pairs_total;
    const std::string left =
        units_share > 0 ? seconds_text(seconds * (1 - units_share) / units_share) : "?";
    char text[160];
    std::snprintf(text, sizeof text, "%5.1f%% of %.3g pairs, %.3g pairs/s, %s left", 100 * share,
                  pairs_total, seconds > 0 ? pairs_done / seconds : 0.0, left.c_str());
    return text;
}

void show_progress(const std::string& line) {
    std::fprintf(stderr, "\r%s   \r", line.c_str());
}

void clear_progress() {
    std::fputs("\r\033[K", stderr);
}
