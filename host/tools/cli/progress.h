// A batch's progress line on a terminal: done/total, the rate, the time
// left and the current file, redrawn at most every tenth of a second
// whatever the number of files, so that a run of thousands of icons does
// not spend itself writing to the terminal.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

struct ProgressLine {
    using Clock = std::chrono::steady_clock;
    bool shown = false;  // on a terminal and not -q
    size_t total = 0;
    Clock::time_point started = Clock::now();
    Clock::time_point drawn{};  // the last redraw; none yet: the epoch
    size_t width = 0;           // of the line on the terminal, 0 when cleared
    size_t redraws = 0;
};

constexpr std::chrono::milliseconds kProgressInterval{100};
constexpr size_t kProgressColumns = 79;

// "412/1500 done (27%), 1 failed, 315 files/s, 0:03 left: icons/apps/a.xpm",
// the file's name shortened in its middle to fit `columns`.
std::string ProgressText(size_t done, size_t total, size_t failed, double seconds,
                         const std::string& current, size_t columns);

// Redraws the line when the last redraw is at least kProgressInterval old.
void ShowProgress(ProgressLine* line, size_t done, size_t failed, const std::string& current);
// Blanks over the line (not every console knows the escape sequences),
// before other text is written to the terminal.
void ClearProgress(ProgressLine* line);
