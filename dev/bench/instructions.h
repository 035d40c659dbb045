// The benchmark's Instructions part: instruction counts from callgrind, per
// byte of XPM text, for our load and save, libXpm's, the kernel's default
// hooks, the bare IoRead and IoWrite loops, and xpmtool convert through its
// own hooks. Counts do not move with the machine the way seconds do.
#pragma once

#include <cmath>
#include <string>

struct InstructionsSetup {
    std::string benchPath;  // this program, run again under callgrind
    std::string toolPath;   // xpmtool
    std::string modulePath;
    std::string dataDir;
};

// The floor of a load's per-byte read, as the table counts it, medians
// over its files; NaN when not counted: IoRead itself, a call of the
// kernel's default read hook, and libXpm's whole read per byte.
struct ReadFloor {
    double ioRead = NAN;
    double hookCall = NAN;
    double peerRead = NAN;
};

// Runs the measurements under callgrind and prints the table and its
// targets; false when a measurement failed or could not be made.
bool RunInstructions(const InstructionsSetup& setup, ReadFloor* floor);

// The program's other life: one file's phases, run under callgrind by
// RunInstructions (argv: --instructions-child MODULE FILE OUT).
bool IsInstructionsChild(int argc, char** argv);
int InstructionsChild(int argc, char** argv);
