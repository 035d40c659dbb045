// A test knob that picks one allocation of the tool to fail:
// XPMTOOL_FAIL_ALLOC names a point, and the first allocation there in the
// process fails, so that a batch shows the file failing and the next one
// converting. It lives in the shipping program because that is the program
// the tests run (a twin build would test another program); it costs one
// getenv per process and a compare at each point.
//   decode  the image reader's first allocation returns null
//   encode  the PNG writer's first allocation returns null
//   pixels  the container for the decoded pixels throws std::bad_alloc
//   bitmap  the kernel bitmap for the image comes back null
//   module  the module's first allocation of a load (krnAlloc) fails
//   length  the container for the decoded pixels throws std::length_error,
//           as a vector asked for more than it can hold does
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

enum class AllocPoint { Decode, Encode, Pixels, Bitmap, Module, Length };

// Whether the knob fails this allocation (true at most once per process).
bool InjectedAllocFailure(AllocPoint point);
// Throws std::bad_alloc when the knob fails this allocation (at Pixels:
// std::length_error when the knob says length).
void ThrowIfInjected(AllocPoint point);

// KrnBitmapCreate, under the knob.
BitmapRecord* CreateBitmap(uint32_t width, int32_t height, uint32_t bitsPerPixel, int32_t rowOrder);
