/*
 * Keeps one progress line on stderr, redrawn in place. ShowProgress decides whether a redraw is
 * due, has ProgressText compose the line and records its length in the ProgressLine; the next
 * redraw and ClearProgress need that length to blank out what is on screen.
 */
#include "tools/cli/progress.h"

#include <cmath>
#include <cstdio>

#include "tools/io/host_os.h"

namespace {

// Rounds to whole seconds: 59.6 gives 1:00 and 3725 gives 1:02:05. Zero and negative times give
// 0:00.
std::string Clock(double seconds) {
    const unsigned long s = seconds > 0 ? static_cast<unsigned long>(std::lround(seconds)) : 0;
    if (s >= 3600) return Format("%lu:%02lu:%02lu", s / 3600, s / 60 % 60, s % 60);
    return Format("%lu:%02lu", s / 60, s % 60);
}

// The name's two ends around "...", in `room` bytes at most.
std::string Shortened(const std::string& name, size_t room) {
    if (name.size() <= room) return name;
    if (room <= 3) return std::string(room, '.');
    // The end of the name gets two thirds of what "..." leaves: with room for 20 bytes, 11 go to
    // the tail and 6 to the head. The UTF-8 steps below only shrink the two, so the result may be
    // shorter than `room` but not longer.
    const size_t tail = (room - 3) * 2 / 3;
    size_t head = room - 3 - tail;
    size_t from = name.size() - tail;
    // Not inside a UTF-8 sequence.
    while (head > 0 && (static_cast<unsigned char>(name[head]) & 0xC0) == 0x80) --head;
    while (from < name.size() && (static_cast<unsigned char>(name[from]) & 0xC0) == 0x80) ++from;
    return name.substr(0, head) + "..." + name.substr(from);
}

}  // namespace

std::string ProgressText(size_t done, size_t total, size_t failed, double seconds,
                         const std::string& current, size_t columns) {
    std::string text = Format("%zu/%zu done (%zu%%)", done, total,
                              total == 0 ? static_cast<size_t>(100) : done * 100 / total);
    if (failed > 0) text += Format(", %zu failed", failed);
    // Both must be above zero, or the rate would be zero or undefined and the time left with it.
    // For example, 30 of 120 files in 60 seconds make 0.5 files/s and 3:00 left.
    if (done > 0 && seconds > 0) {
        const double rate = done / seconds;
        text += rate >= 10 ? Format(", %.0f files/s", rate) : Format(", %.1f files/s", rate);
        text += ", " + Clock((total - done) / rate) + " left";
    }
    // The 2 is for ": "; the name is added only if at least one byte remains for it. It is escaped
    // before it is shortened, so that the cut measures what is printed.
    if (!current.empty() && text.size() + 2 < columns)
        text += ": " + Shortened(Escaped(current), columns - text.size() - 2);
    return text;
}

void ShowProgress(ProgressLine* line, size_t done, size_t failed, const std::string& current) {
    if (!line->shown) return;
    const ProgressLine::Clock::time_point now = ProgressLine::Clock::now();
    if (line->redraws > 0 && now - line->drawn < kProgressInterval) return;
    // The first line also waits a full interval from the start, so a run that ends sooner draws
    // nothing.
    if (line->redraws == 0 && now - line->started < kProgressInterval) return;
    line->drawn = now;
    ++line->redraws;
    const double seconds = std::chrono::duration<double>(now - line->started).count();
    const std::string text =
        ProgressText(done, line->total, failed, seconds, current, kProgressColumns);
    // Blanks over what is left of a longer line before.
    const size_t pad = line->width > text.size() ? line->width - text.size() : 0;
    PrintText(stderr, "\r" + text + std::string(pad, ' '));
    std::fflush(stderr);
    // Leaves out the padding: after 60 bytes, a text of 50 is printed with 10 blanks and recorded
    // as 50.
    line->width = text.size();
}

void ClearProgress(ProgressLine* line) {
    if (!line->shown || line->width == 0) return;
    PrintText(stderr, "\r" + std::string(line->width, ' ') + "\r");
    std::fflush(stderr);
    line->width = 0;
}
