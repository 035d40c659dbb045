// Where each input of a batch goes: DIR/NAME.EXT after its base name. An
// input given twice (by any path to the same file) is converted once.
// Every output keeps its input's folder below DIR, relative to the common
// parent of all the inputs' folders and of the folders walked for them
// (-r), so a whole icon tree converts into one tree and inputs of one
// folder land side by side; a clash that folders cannot part (a.png and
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
                                ImageFormat format, const std::vector<std::string>& folders = {});

// The base name with the format's extension in place of its own.
std::string BatchOutputName(const std::string& input, ImageFormat format);
