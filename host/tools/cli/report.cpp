/*
 * Puts failures on stderr, one line each. ReportFailure passes the message through ForPeople,
 * escapes it and prints it; ReportFailureWithoutThrow tries that first and falls back to bare
 * stdio calls.
 */
#include "tools/cli/report.h"

#include <cstdio>

#include "tools/io/host_os.h"

std::string ForPeople(const std::string& message, const Reporting& say) {
    if (say.verbose) return message;
    static const char kLead[] = " (code ";
    const size_t leadSize = sizeof kLead - 1;
    std::string out;
    size_t at = 0;
    // `at` marks where uncopied text begins. In "bad row (code -14)" the lead is found at 7, the
    // digits start at 15 and the parenthesis is at 17, so "bad row" is copied and `at` becomes 18.
    for (size_t found = message.find(kLead); found != std::string::npos;
         found = message.find(kLead, found + 1)) {
        size_t end = found + leadSize;
        if (end < message.size() && message[end] == '-') ++end;
        const size_t digits = end;
        while (end < message.size() && message[end] >= '0' && message[end] <= '9') ++end;
        // No digits or no closing parenthesis: `at` stays put, so this text is copied later
        // unchanged.
        if (end == digits || end >= message.size() || message[end] != ')') continue;
        out += message.substr(at, found - at);
        at = end + 1;
    }
    return out + message.substr(at);
}

void ReportFailure(const Reporting& say, const std::string& file, const std::string& message) {
    // One line: a line end in a name is shown, as every control character.
    PrintText(stderr, "xpmtool: " + (file == "-" ? std::string("standard input") : Escaped(file)) +
                          ": " + Escaped(ForPeople(message, say)) + "\n");
}

void ReportFailureWithoutThrow(const Reporting& say, const std::string& file,
                               const char* message) noexcept {
    try {
        // Making a std::string of `message` can itself throw, hence inside the try.
        ReportFailure(say, file, message);
        return;
    } catch (...) {
    }
    std::fputs("xpmtool: ", stderr);
    std::fputs(message, stderr);
    std::fputs("\n", stderr);
}
