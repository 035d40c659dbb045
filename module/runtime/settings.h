// Per-thread settings: each thread's own ThreadSettings, kept in the
// registry's settings slot, and the fallback block.
#pragma once

#include "abi/flt_types.h"
#include "runtime/current_settings.h"

void SyncThreadSettings(ThreadSettings* callerSettings);
int EnsureThreadSettings();
void SetSettingsDefaults(ThreadSettings* block);
int32_t FLT_STDCALL DestroyThreadSettings(uint32_t block);

extern const ThreadSettings* FallbackSettingsBlock();

// Window class registered while any block exists.
extern const char kWindowClassName[];  // "VellGlobalHotKeyClass"
// Blocks created and not yet destroyed (for tests).
int32_t SettingsCount();
