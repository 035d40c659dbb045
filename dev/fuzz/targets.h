// The fuzz targets as plain functions, so that the same code runs under
// libFuzzer and as the CTest replay of saved inputs on both targets. Each
// returns the broken rules it found, empty when every check held.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The input is an XPM file followed by a 4-byte fault choice: bytes 0-2 a
// little-endian parameter, byte 3 the kind (mod 4: none, which also loads
// the bytes through the kernel's KrnLoadMemory, once more through the key
// table instead of its direct index, and a wide file once more with every
// key in one run of its index; the Nth kernel
// allocation fails - the Nth heap block of a wide file's key index when the
// parameter's top bit is set, with every key in one run when the next bit
// is set too -; the read of byte k fails - once
// only when the parameter's top bit is set, else for good -; putRow fails
// at row r).
// Inputs shorter than 4 bytes are files without a fault.
std::string FuzzLoadInput(const uint8_t* data, size_t size);

// The input describes a bitmap (depth, size, row order, colour count, file
// name, a fault, palette, pixels); it is saved and, when the save succeeds,
// probed and loaded back.
std::string FuzzSaveInput(const uint8_t* data, size_t size);
