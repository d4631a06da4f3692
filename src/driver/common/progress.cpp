#include "driver/common/progress.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

#include "base/diagnostics.h"
#include "driver/common/settings.h"
#include "gzstream/stream.h"

namespace sxpak {

namespace {

constexpr double redraw_interval = 0.1;   // seconds: at most ten redraws a second

struct Progress {
    bool active = false;
    int64_t total = -1;
    int64_t done = 0;
    int64_t counted = 0;       // bytes read since the start, for the rate
    double started = 0;
    double drawn_at = 0;
    size_t shown = 0;          // characters of the line now on the terminal
    int terminal = -1;         // standard error is a terminal: 1, 0, or -1 until asked
};

Progress progress;

// Asked once: the process never reopens standard error, and a build of many
// files would ask for each.
bool on_terminal() {
    if (progress.terminal < 0) progress.terminal = isatty(STDERR_FILENO) ? 1 : 0;
    return progress.terminal != 0;
}

double now() {
    timespec t{};
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// One write per change, so that the line is never half drawn.
void put(const char* text, size_t length) {
    while (length > 0) {
        ssize_t done = write(STDERR_FILENO, text, length);
        if (done <= 0) return;   // a terminal that fails gets no progress
        text += done;
        length -= static_cast<size_t>(done);
    }
}

void format_size(char* out, size_t capacity, double bytes) {
    static const char* const units[] = {"B", "KiB", "MiB", "GiB", "TiB", "PiB"};
    int unit = 0;
    while (bytes >= 1024 && unit < 5) {
        bytes /= 1024;
        ++unit;
    }
    if (unit == 0) {
        snprintf(out, capacity, "%.0f B", bytes);
    } else {
        snprintf(out, capacity, "%.1f %s", bytes, units[unit]);
    }
}

void draw(double at) {
    char line[128];
    line[0] = '\r';
    double seconds = at - progress.started;
    double rate = seconds > 0 ? static_cast<double>(progress.counted) / seconds : 0;
    size_t length = 1 + progress_format(line + 1, sizeof line - 1, progress.done, progress.total, rate);
    size_t text = length - 1;
    // Blanks cover what is left of a longer earlier line.
    while (text < progress.shown && length < sizeof line) {
        line[length++] = ' ';
        ++text;
    }
    put(line, length);
    progress.shown = length - 1;
    progress.drawn_at = at;
}

void clear_line() { progress_clear(); }

void count_read(int64_t bytes) { progress_add(bytes); }

}  // namespace

size_t progress_format(char* out, size_t capacity, int64_t done, int64_t total, double bytes_per_second) {
    if (capacity == 0) return 0;
    char so_far[32];
    char rate[32];
    format_size(so_far, sizeof so_far, static_cast<double>(done));
    format_size(rate, sizeof rate, bytes_per_second);
    int n;
    if (total > 0) {
        int64_t percent = done >= total ? 100 : done * 100 / total;
        n = snprintf(out, capacity, "%3" PRId64 "%%  %s  %s/s", percent, so_far, rate);
    } else {
        n = snprintf(out, capacity, "%s  %s/s", so_far, rate);
    }
    if (n < 0) {
        out[0] = '\0';
        return 0;
    }
    return static_cast<size_t>(n) < capacity ? static_cast<size_t>(n) : capacity - 1;
}

void progress_begin(int64_t total, int64_t done) {
    progress_end();
    if (!on_terminal()) return;
    if (total >= 0 && total <= progress_threshold) return;
    progress.active = true;
    progress.total = total;
    progress.done = done > 0 ? done : 0;
    progress.counted = 0;
    progress.started = progress.drawn_at = now();
    progress.shown = 0;
    stream.count_input = count_read;
    diagnostics.clear_progress = clear_line;
}

void progress_begin_file(int fd, int64_t start) {
    progress_end();
    if (!on_terminal()) return;   // no extra system call off a terminal
    struct stat info;
    int64_t total = -1;
    if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) total = info.st_size - start;
    off_t position = lseek(fd, 0, SEEK_CUR);
    progress_begin(total, position >= start ? position - start : 0);
}

void progress_add(int64_t bytes) {
    if (!progress.active || bytes <= 0) return;
    progress.done += bytes;
    progress.counted += bytes;
    if (progress.total < 0 && progress.done <= progress_threshold) return;
    double at = now();
    if (at - progress.drawn_at >= redraw_interval) {
        int saved = errno;   // called between a read and the check of its result
        draw(at);
        errno = saved;
    }
}

void progress_clear() {
    if (progress.shown == 0) return;
    int saved = errno;   // the message that follows may still want it
    char line[130];
    size_t length = 0;
    line[length++] = '\r';
    for (size_t k = 0; k < progress.shown && length < sizeof line - 1; ++k) line[length++] = ' ';
    line[length++] = '\r';
    put(line, length);
    progress.shown = 0;
    errno = saved;
}

void progress_end() {
    progress_clear();
    progress.active = false;
    stream.count_input = nullptr;
    diagnostics.clear_progress = nullptr;
}

}  // namespace sxpak
