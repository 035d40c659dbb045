// Where each input of a batch goes: DIR/NAME.EXT after its base name (an
// .xpm.gz loses both extensions). Paths are compared as the system
// compares them (tools/io/host_os.h, PathKey): one path given twice is
// converted once, while two names of one file (links, hard links) each get
// their output, from one reading of the file. Every output keeps its
// input's folder below DIR, relative to the common parent of all the
// inputs' folders and of the folders walked for them (-r), so a whole icon
// tree converts into one tree and inputs of one folder land side by side;
// a clash that folders cannot part (a.png and a.bmp side by side) fails
// the later input, with what would part them.
#pragma once

#include <string>
#include <vector>

#include "tools/codecs/image_file.h"

struct BatchInput {
    std::string path;
    std::string format;  // "xpm", "png", ... when known (-r looked), else ""
};

struct BatchJob {
    std::string input;
    std::string output;
    std::string clash;  // set when an earlier input claims the same output: the message
};

struct BatchPlan {
    std::vector<BatchJob> jobs;
    // Jobs without a clash, grouped by the file their input names: each
    // group's file is read once and written to each of its outputs.
    std::vector<std::vector<size_t>> units;
    size_t sharedNames = 0;  // jobs in groups of more than one name
    size_t sharedFiles = 0;  // such groups
};

// `all`: -r took every image it reads (--all), which a clash's message
// takes into account.
BatchPlan PlanBatch(const std::vector<BatchInput>& inputs, const std::string& outDir,
                    ImageFormat format, const std::vector<std::string>& folders = {},
                    bool all = false);

// The messages, one per job, for outputs that are inputs of the run (by
// path or by file): `inputs` are the run's inputs, `treeFiles` every file
// of the folders walked, which an output may not replace either.
std::vector<std::string> OutputsOverInputs(const BatchPlan& plan,
                                           const std::vector<BatchInput>& inputs,
                                           const std::vector<std::string>& treeFiles);

// The base name with the format's extension in place of its own.
std::string BatchOutputName(const std::string& input, ImageFormat format);
