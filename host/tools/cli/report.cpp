#include "tools/cli/report.h"

#include <cstdio>

#include "tools/io/host_os.h"

void ReportFailure(const Reporting&, const std::string& file, const std::string& message) {
    PrintText(stderr, "xpmtool: " + (file == "-" ? std::string("standard input") : file) + ": " +
                          message + "\n");
}
