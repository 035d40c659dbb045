// Per-thread settings blocks, kept in the registry's settings slot, and the
// window class that is registered while any block exists.
#include "runtime/settings.h"

#include <cstring>

#include "abi/host_defaults.h"
#include "abi/kernel_api.h"
#include "platform/platform.h"
#include "runtime/current_settings.h"
#include "runtime/spin_lock.h"
#include "runtime/thread_slots.h"

const char kWindowClassName[] = "VellGlobalHotKeyClass";

namespace {

ThreadSlotHandle settingsSlot = nullptr;
SpinLock settingsLock = {0};
int32_t settingsCount = 0;

// The kernel's default operations with user data 0; used while a thread
// cannot get a block of its own. Constant-initialised, never written.
ThreadSettings fallbackSettings = {0,
                                   krnDefaultOpen,
                                   krnDefaultRead,
                                   krnDefaultWrite,
                                   krnDefaultSeek,
                                   krnDefaultClose,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   kDefaultHostWords[0],
                                   kDefaultHostWords[1],
                                   kDefaultHostWords[2],
                                   kDefaultHostWords[3],
                                   kDefaultHostWords[4],
                                   kDefaultHostWords[5],
                                   kDefaultHostWords[6],
                                   kDefaultHostWords[7],
                                   kDefaultHostWords[8],
                                   {},
                                   {},
                                   0};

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
    SetDefaultHooks(block);
    SetDefaultHostWords(block);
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

namespace {

// The memo's words, allocated when the module is loaded (before any export
// can run) and given back when it is unloaded.
struct MemoWords {
    MemoWords() { PlatformThreadWordsAttach(); }
    ~MemoWords() { PlatformThreadWordsDetach(); }
};

// Read without settingsLock: the registry checks the handle itself, so a
// slot that has just gone is simply not found.
uint32_t LookUpOwnBlock(uint32_t* generation) {
    ThreadSlotHandle slot = __atomic_load_n(&settingsSlot, __ATOMIC_RELAXED);
    return ThreadSlotGetWithGeneration(slot, generation);
}

const MemoWords memoWords;

}  // namespace

ThreadSettings* CurrentThreadSettingsLookup() {
    uint32_t generation;
    uint32_t block = LookUpOwnBlock(&generation);
    if (block == 0 && EnsureThreadSettings()) block = LookUpOwnBlock(&generation);
    if (block == 0) return &fallbackSettings;
    PlatformThreadWordSet(kSavedBlockWord, block);
    PlatformThreadWordSet(kSavedGenerationWord, MemoStampOf(generation));
    return reinterpret_cast<ThreadSettings*>(block);
}
