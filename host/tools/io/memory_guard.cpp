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

bool AnyFailedForMemory(const std::vector<ConvertTarget>& targets) {
    for (const ConvertTarget& t : targets) {
        const std::string& text = t.failure.text;
        if (t.ok) continue;
        if (text.find("not enough memory") != std::string::npos ||
            text.find("Insufficient memory") != std::string::npos ||
            text.find("Out of memory") != std::string::npos)
            return true;
    }
    return false;
}
