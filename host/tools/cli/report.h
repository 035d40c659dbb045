// How much the tool says: -q keeps to what was asked for and the errors,
// -v adds each file as it is done and every file's hints.
#pragma once

#include <string>

struct Reporting {
    bool quiet = false;
    bool verbose = false;
};

// "xpmtool: FILE: message" on stderr ("-" is standard input).
void ReportFailure(const Reporting& say, const std::string& file, const std::string& message);
