#include "tools/io/memory_guard.h"

void ConvertInputGuarded(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                         std::vector<ConvertTarget>* targets, ImageFormat outputFormat,
                         const ConvertOptions& options) {
    try {
        ConvertInput(filter, settings, in, targets, outputFormat, options);
        return;
    } catch (const std::bad_alloc&) {
    }
    // The unwinding has given back what the conversion held: there is room
    // again for the message.
    for (ConvertTarget& t : *targets) {
        if (t.ok || !t.failure.text.empty()) continue;
        t.failure.file = in->path;
        t.failure.text = "not enough memory to convert the image";
    }
}
