/*
 * Detects a conversion that would replace a different existing file of the input's own format,
 * running the cheap path checks before any format is looked up.
 */
#include "tools/overwrite_guard.h"

#include "tools/file_format.h"
#include "tools/host_os.h"

bool OverwritesSameFormat(const KrnFilter& filter, const ThreadSettings* settings,
                          const std::string& input, const std::string& output,
                          std::string* message) {
    if (input == "-" || output == "-" || !PathExists(output) || IsDirectory(output)) return false;
    const std::string outId = FileIdentity(output);
    // An empty identity proves nothing, so it never counts as a match and the format comparison
    // still runs.
    if (!outId.empty() && outId == FileIdentity(input)) return false;
    const std::string format = FormatOfFile(filter, settings, input);
    if (format.empty() || format != FormatOfFile(filter, settings, output)) return false;
    *message = "exists and is " + std::string(format == "xpm" ? "an " : "a ") +
               FormatTitle(format) + " file like " + input +
               ": converting would overwrite it; --force overwrites it, and -o DIR converts "
               "many files into a folder";
    return true;
}
