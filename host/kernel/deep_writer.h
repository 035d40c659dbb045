// The portable form of a 16-, 24- or 32-bit save, which the kernel writes
// itself (the module writes its byte-code layout there): a standard XPM
// with every colour of the bitmap, as few characters per pixel as the
// count allows, a 32-bit pixel whose alpha is below the threshold as None.
//
// The rows are asked for twice inside one beginRows/endRows, first to
// count the colours and then to write them: the image is never held. What
// is held is a map of the colours met, at most one entry per pixel (and
// at most 2^24 + 1): at most about 40 bytes a colour (8-byte entries, at
// most three quarters full, the old table beside the new while it grows,
// and the colours in the order met), besides a row of the host's and 32
// KiB of text on its way to the write hook.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/portable_form.h"

// Opens request->fileName through `settings`' hooks, writes and closes it,
// as fltSave would. FLT_SUCCESS, or what fltSave gives in the same case:
// FLT_ERR_SAVE_CREATE, beginRows' result, FLT_ERR_SAVE_GET_ROW,
// FLT_ERR_SAVE_NO_MEMORY, FLT_ERR_SAVE_DEPTH.
int32_t WriteDeepXpm(SaveRequest* request, const ThreadSettings* settings,
                     const PortableForm& form);
