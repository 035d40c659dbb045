/*
 * Decides whether a conversion would replace another file of its input's format, asking the cheap
 * questions first: the paths, then the files' identities, and last the two formats, which may take
 * a look at the contents.
 */
#include "tools/cli/overwrite_guard.h"

#include "tools/filter/file_format.h"
#include "tools/io/host_os.h"

bool OverwritesSameFormat(const KrnFilter& filter, const ThreadSettings* settings, InputFile* input,
                          const std::string& output, std::string* message) {
    // Only a regular file is looked into: a FIFO would wait for a writer.
    if (input->path == "-" || output == "-" || !IsRegularFile(output)) return false;
    const std::string outId = FileIdentity(output);
    // An empty identity proves nothing, so the formats still decide.
    if (!outId.empty() && outId == FileIdentity(input->path)) return false;
    const std::string format = FormatOfFile(filter, settings, input);
    InputFile existing(output);
    // An input of unknown format never matches, even when the output's is unknown too.
    if (format.empty() || format != FormatOfFile(filter, settings, &existing)) return false;
    *message = "exists and is " + std::string(format == "xpm" ? "an " : "a ") +
               FormatTitle(format) + " file like " + input->path +
               ": converting would overwrite it; --force overwrites it, and -o DIR converts "
               "many files into a folder";
    return true;
}
