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
    ImageFormat format = ImageFormat::Unknown;  // the output's
    std::string clash;    // set when an earlier input claims the same output: the message
    std::string inputId;  // FileIdentity of the input, asked once (jobs without a clash)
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
// takes into account. `format` Unknown (no --to): each input by its own,
// XPM to PNG and the others to XPM (BatchOutputFormat).
BatchPlan PlanBatch(const std::vector<BatchInput>& inputs, const std::string& outDir,
                    ImageFormat format, const std::vector<std::string>& folders = {},
                    bool all = false);

// The messages, one per job, for outputs that are inputs of the run (by
// path or by file): `inputs` are the run's inputs, `treeFiles` every file
// of the folders walked, which an output may not replace either.
std::vector<std::string> OutputsOverInputs(const BatchPlan& plan,
                                           const std::vector<BatchInput>& inputs,
                                           const std::vector<std::string>& treeFiles);

// The output format of an input of `format` ("xpm", "png", ... or "") in a
// batch to `to`, Unknown for the direction by input.
ImageFormat BatchOutputFormat(const std::string& format, ImageFormat to);

// The base name with the format's extension in place of its own.
std::string BatchOutputName(const std::string& input, ImageFormat format);
