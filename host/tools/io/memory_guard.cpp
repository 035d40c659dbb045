#include "tools/io/memory_guard.h"

void FailUnfinished(std::vector<ConvertTarget>* targets, const std::string& file,
                    const char* text) noexcept {
    for (ConvertTarget& t : *targets) {
        if (t.ok || !t.failure.text.empty()) continue;
        try {
            t.failure.file = file;
            t.failure.text = text[0] != '\0' ? text : "out of memory";
        } catch (...) {
            // No room for the words: short ones, which need no allocation,
            // so that the file still fails and is counted.
            t.failure.text = "out of memory";
        }
    }
}

void ConvertInputGuarded(const KrnFilter& filter, const ThreadSettings* settings, InputFile* in,
                         std::vector<ConvertTarget>* targets, ImageFormat outputFormat,
                         const ConvertOptions& options) {
    try {
        ConvertInput(filter, settings, in, targets, outputFormat, options);
        return;
    } catch (const std::bad_alloc&) {
        // Below: the unwinding has given back what the conversion held,
        // and there is room again for the message.
    } catch (const std::exception& e) {
        // what() belongs to the exception: copied before it is gone.
        std::string text;
        try {
            text = std::string("the conversion stopped: ") + e.what();
        } catch (...) {
        }
        FailUnfinished(targets, in->path, text.c_str());
        return;
    } catch (...) {
        FailUnfinished(targets, in->path, "an unexpected error stopped the conversion");
        return;
    }
    FailUnfinished(targets, in->path, "not enough memory to convert the image");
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
