// No peer on this target (libXpm is not built for Windows here).
#include "bench/peer.h"

bool PeerAvailable() { return false; }
const char* PeerName() { return "libXpm"; }
PeerImage* PeerRead(const char*) { return nullptr; }
void PeerFree(PeerImage*) {}
bool PeerWrite(const char*, PeerImage*) { return false; }
bool PeerPixels(const PeerImage*, uint32_t*, uint32_t*, const uint32_t**) { return false; }
