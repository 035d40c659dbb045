// The fuzzers' seed corpora (see fuzz/targets.h for both input layouts).
#pragma once

#include <string>

// Writes DIR/load and DIR/save afresh. Load: every XPM fixture and sample of
// the tree at `root` and the icon set's files up to 6 KB, each with the
// no-fault trailer; the robustness fixtures once more with each kind of
// fault; wide palette files with keys that repeat and keys that meet, with
// their key index failing and with every key in one run. Save: bitmap
// descriptions of every depth choice with every fault choice. False, with
// the reason, when a file cannot be written.
bool WriteFuzzSeeds(const std::string& dir, const std::string& root, std::string* failure);
