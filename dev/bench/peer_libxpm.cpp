// Kept apart from the benchmark: X11's headers define macros such as None.
#include <X11/xpm.h>

#include <cstdlib>

#include "bench/peer.h"

// Completes the type that bench/peer.h only declares, so that its users never see an Xpm type.
struct PeerImage {
    XpmImage image;
};

bool PeerAvailable() { return true; }
const char* PeerName() { return "libXpm"; }

PeerImage* PeerRead(const char* path) {
    // Zeroed, so the image has null pointers until the read fills it.
    PeerImage* peer = static_cast<PeerImage*>(std::calloc(1, sizeof(PeerImage)));
    if (!peer) return nullptr;
    if (XpmReadFileToXpmImage(const_cast<char*>(path), &peer->image, nullptr) != XpmSuccess) {
        std::free(peer);
        return nullptr;
    }
    return peer;
}

void PeerFree(PeerImage* peer) {
    if (!peer) return;
    // Frees what the image points to, not the struct, which calloc made and std::free releases.
    XpmFreeXpmImage(&peer->image);
    std::free(peer);
}

bool PeerWrite(const char* path, PeerImage* peer) {
    return XpmWriteFileFromXpmImage(const_cast<char*>(path), &peer->image, nullptr) == XpmSuccess;
}

// The indices belong to the image and are valid only until PeerFree.
bool PeerPixels(const PeerImage* peer, uint32_t* width, uint32_t* height,
                const uint32_t** indices) {
    *width = peer->image.width;
    *height = peer->image.height;
    *indices = reinterpret_cast<const uint32_t*>(peer->image.data);
    return true;
}
