// How much the tool says: -q keeps to what was asked for and the errors,
// -v adds each file as it is done and every file's hints.
#pragma once

#include <string>

struct Reporting {
    bool quiet = false;
    bool verbose = false;
};

// The message without the module's result codes (" (code -14)"), which
// mean something to a developer only; -v keeps them.
std::string ForPeople(const std::string& message, const Reporting& say);

// "xpmtool: FILE: message" on stderr ("-" is standard input).
void ReportFailure(const Reporting& say, const std::string& file, const std::string& message);
// The same where memory may have run out: the plain words when the
// message cannot be made.
void ReportFailureWithoutThrow(const Reporting& say, const std::string& file,
                               const char* message) noexcept;
