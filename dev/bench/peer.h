// The reader people use today, as a peer in the same 32-bit program:
// libXpm's XpmReadFileToXpmImage / XpmWriteFileFromXpmImage where it is
// available (Linux), nothing elsewhere.
#pragma once

#include <cstdint>

struct PeerImage;

bool PeerAvailable();
const char* PeerName();
// Null when the file cannot be read.
PeerImage* PeerRead(const char* path);
void PeerFree(PeerImage* image);
bool PeerWrite(const char* path, PeerImage* image);
// The image's colour indices, one per pixel, row after row.
bool PeerPixels(const PeerImage* image, uint32_t* width, uint32_t* height,
                const uint32_t** indices);
