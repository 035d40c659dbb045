// Per-thread settings blocks, kept in the registry's settings slot, and the
// window class that is registered while any block exists.
#include "filter/settings.h"

#include <cstring>

#include "filter/kernel_api.h"
#include "filter/settings_internal.h"
#include "platform/platform.h"

const char kWindowClassName[] = "VellGlobalHotKeyClass";

ThreadSlotHandle settingsSlot = nullptr;

namespace {

SpinLock settingsLock = {0};
int32_t settingsCount = 0;

// The kernel's default operations with user data 0; used while a thread
// cannot get a block of its own. Constant-initialised, never written.
ThreadSettings fallbackSettings = {
    0,
    krnDefaultOpen, krnDefaultRead, krnDefaultWrite, krnDefaultSeek, krnDefaultClose,
    0, 0, 0, 0, 0,
    7, 150, 150, 1, 0x7FFFFFFF, 0, 0, -100, 1,
    {}, {}, 0};

struct SettingsLockGuard {
    SettingsLockGuard() { SpinLockAcquire(&settingsLock); }
    ~SettingsLockGuard() { SpinLockRelease(&settingsLock); }
    SettingsLockGuard(const SettingsLockGuard&) = delete;
    SettingsLockGuard& operator=(const SettingsLockGuard&) = delete;
};

// Caller holds settingsLock.
ThreadSettings* OwnBlockLocked() {
    if (settingsSlot == nullptr) return nullptr;
    return reinterpret_cast<ThreadSettings*>(ThreadSlotGet(settingsSlot));
}

void SetSettingsSlot(ThreadSlotHandle slot) {
    __atomic_store_n(&settingsSlot, slot, __ATOMIC_RELAXED);
}

}  // namespace

const ThreadSettings* FallbackSettingsBlock() { return &fallbackSettings; }

int32_t SettingsCount() {
    SettingsLockGuard guard;
    return settingsCount;
}

void SetSettingsDefaults(ThreadSettings* block) {
    block->openHook = krnDefaultOpen;
    block->readHook = krnDefaultRead;
    block->writeHook = krnDefaultWrite;
    block->seekHook = krnDefaultSeek;
    block->closeHook = krnDefaultClose;
    block->hostWord1 = 7;
    block->hostWord2 = 150;
    block->hostWord3 = 150;
    block->hostWord4 = 1;
    block->hostWord5 = 0x7FFFFFFF;
    block->hostWord6 = 0;
    block->hostWord7 = 0;
    block->hostWord8 = -100;
    block->hostWord9 = 1;
    PlatformTempPath(block->tempPath, sizeof block->tempPath);
}

namespace {

// Caller holds settingsLock. A thread's detach pass frees the slot once it
// holds no entries, also while the blocks it held still wait for
// destruction (settingsCount above 0, so settingsSlot still names it): such
// a slot is renewed.
bool EnsureSettingsSlotLocked() {
    if (settingsSlot != nullptr && ThreadSlotExists(settingsSlot)) return true;
    ThreadSlotHandle slot = ThreadSlotCreate(DestroyThreadSettings);
    if (slot == nullptr) return false;
    SetSettingsSlot(slot);
    return true;
}

// Caller holds settingsLock; the thread got no block. While no block exists
// nothing of ours is left in the slot or needs the window class.
void AbandonFirstBlockLocked() {
    if (settingsCount != 0) return;
    if (settingsSlot != nullptr) ThreadSlotFree(settingsSlot);
    SetSettingsSlot(nullptr);
    PlatformUnregisterWindowClass(kWindowClassName, PlatformExecutableModule());
}

}  // namespace

int EnsureThreadSettings() {
    SettingsLockGuard guard;
    if (settingsCount == 0) {
        krnStartup();
        PlatformRegisterWindowClass(kWindowClassName, PlatformExecutableModule());
    }
    if (!EnsureSettingsSlotLocked()) {
        AbandonFirstBlockLocked();
        return 0;
    }
    void* block = krnAllocZeroed(sizeof(ThreadSettings), 1);
    if (block == nullptr) {
        AbandonFirstBlockLocked();
        return 0;
    }
    // The set fails for lack of memory for the entry, or because another
    // thread's detach pass has just freed the slot while it held no entry;
    // a vanished slot is renewed and the set tried once more, so the
    // caller's hooks are not lost for this call.
    bool set = ThreadSlotSet(settingsSlot, reinterpret_cast<uint32_t>(block)) != 0;
    if (!set && !ThreadSlotExists(settingsSlot) && EnsureSettingsSlotLocked())
        set = ThreadSlotSet(settingsSlot, reinterpret_cast<uint32_t>(block)) != 0;
    if (!set) {
        // The block could not be found again, so it goes back.
        krnFree(block);
        AbandonFirstBlockLocked();
        return 0;
    }
    ThreadSettings* settings = static_cast<ThreadSettings*>(block);
    SetSettingsDefaults(settings);
    settings->kernelStateWord = krnGetStateWord();
    ++settingsCount;
    return 1;
}

int32_t FLT_STDCALL DestroyThreadSettings(uint32_t block) {
    SettingsLockGuard guard;
    krnFree(reinterpret_cast<void*>(block));
    if (--settingsCount == 0) {
        // The registry frees the slot itself once it holds no entries.
        SetSettingsSlot(nullptr);
        PlatformUnregisterWindowClass(kWindowClassName, PlatformExecutableModule());
    }
    return 1;
}

void SyncThreadSettings(ThreadSettings* callerSettings) {
    if (callerSettings == nullptr) return;
    SpinLockAcquire(&settingsLock);
    ThreadSettings* own = OwnBlockLocked();
    if (own == callerSettings) {
        SpinLockRelease(&settingsLock);
        return;
    }
    if (own == nullptr) {
        SpinLockRelease(&settingsLock);
        if (!EnsureThreadSettings()) return;
        SpinLockAcquire(&settingsLock);
        own = OwnBlockLocked();
        if (own == nullptr) {
            SpinLockRelease(&settingsLock);
            return;
        }
    }
    // openHook .. hostWord4: the hooks, their user data and four host words.
    std::memcpy(&own->openHook, &callerSettings->openHook,
                offsetof(ThreadSettings, hostWord5) - offsetof(ThreadSettings, openHook));
    krnSetStateWord(callerSettings->kernelStateWord);
    SpinLockRelease(&settingsLock);
}

ThreadSettings* CurrentThreadSettingsSlow() {
    if (EnsureThreadSettings()) {
        ThreadSlotHandle slot = __atomic_load_n(&settingsSlot, __ATOMIC_RELAXED);
        if (uint32_t value = ThreadSlotGet(slot))
            return reinterpret_cast<ThreadSettings*>(value);
    }
    return &fallbackSettings;
}

ThreadSettings* CurrentThreadSettings() { return CurrentThreadSettingsInline(); }
