// What the kernel reads of an XPM file's text beside the module's pixels:
// the layout, which colour lines say None, where the colour table ends,
// the hotspot, the extensions and the array name. It reads the bytes the
// module loads, with the module's own comment rule, values line and
// colour-line code (module/xpm_text), so that the two never disagree.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"

// Fills image's layout, colorLines, charsPerPixel, none, noneCount, the
// hotspot, the extensions, the name and colorTableEnd from the text (the
// fields of a part the text lacks stay as they are, zero); the
// values line must be one the probe passed. The extensions and the name
// share one block (the name first), given back by KrnXpmMetaFree; besides
// it, the reading holds nothing. 1, or FLT_ERR_NO_MEMORY.
int32_t KrnReadXpmMeta(const uint8_t* data, uint32_t size, KrnXpmImage* image);
// Gives back the block of the name and the extensions; the fields become
// null and 0.
void KrnXpmMetaFree(KrnXpmImage* image);
