// Where each input of a batch goes: DIR/NAME.EXT after its base name. An
// input given twice (by any path to the same file) is converted once.
// Inputs from different folders whose outputs would share a name keep
// their folders below DIR, relative to those inputs' common parent, so a
// whole icon tree converts; a clash that folders cannot part (a.png and
// a.bmp side by side) fails the later input.
#pragma once

#include <string>
#include <vector>

#include "tools/image_file.h"

struct BatchJob {
    std::string input;
    std::string output;
    std::string clash;  // set when an earlier input claims the same output
};

std::vector<BatchJob> PlanBatch(const std::vector<std::string>& inputs, const std::string& outDir,
                                ImageFormat format);

// The base name with the format's extension in place of its own.
std::string BatchOutputName(const std::string& input, ImageFormat format);
