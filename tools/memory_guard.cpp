#include "tools/memory_guard.h"

bool ConvertFileGuarded(const KrnFilter& filter, const ThreadSettings* settings,
                        const std::string& input, const std::string& output,
                        ImageFormat outputFormat, const ConvertOptions& options,
                        ConvertStats* stats, ConvertFailure* failure) {
    try {
        return ConvertFile(filter, settings, input, output, outputFormat, options, stats, failure);
    } catch (const std::bad_alloc&) {
    }
    // The unwinding has given back what the conversion held: there is room
    // again for the message.
    failure->file = input;
    failure->text = "not enough memory to convert the image";
    return false;
}
