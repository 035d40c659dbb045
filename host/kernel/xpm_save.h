// The route of every save of the kernel's (KrnSaveFile, KrnSaveXpm,
// KrnSaveMemory): the module's own text, or the portable form.
#pragma once

#include <cstdint>

#include "kernel/kernel.h"
#include "kernel/portable_form.h"

// Saves request->bitmap through the hooks of request->settings (not null):
// the module's text (form.moduleText), the module's text made portable on
// its way out (8 bits), or the kernel's own XPM (16, 24, 32 bits). The
// request comes back with its own settings. 1 or the save's code.
int32_t KrnSaveThrough(const KrnFilter* filter, SaveRequest* request, const PortableForm& form);
