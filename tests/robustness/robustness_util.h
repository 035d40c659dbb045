// Helpers shared by the robustness tests: fixtures, bitmaps from loads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/harness.h"

std::string ReadFileBytes(const std::string& path);
// Files of a folder (not recursive), sorted by name; empty when missing.
std::vector<std::string> ListFiles(const std::string& folder);
// A fixture of tests/fixtures/robustness, or an absolute path.
std::string FixturePath(const std::string& name);
// Fewer iterations where every byte costs much more (valgrind).
bool QuickMode();

// A bitmap holding what a load delivered (rows top first, palette).
BitmapRecord* BitmapFromLoad(const ProbeResult& probe, const LoadResult& load, int32_t rowOrder);
