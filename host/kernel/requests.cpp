// Request builders and a host's default settings block.
#include <cstring>

#include "abi/host_defaults.h"
#include "kernel/kernel_internal.h"
#include "platform/platform.h"

// Fills structs that the caller owns. The three builders zero the request and then store bare
// pointers, so names, bitmap and settings must outlive its use. Here the clearing has to come
// first, since it would wipe hooks already set.
KRN_API void KrnInitSettings(ThreadSettings* settings) {
    std::memset(settings, 0, sizeof *settings);
    SetDefaultHooks(settings);
    SetDefaultHostWords(settings);
    PlatformTempPath(settings->tempPath, sizeof settings->tempPath);
    settings->kernelStateWord = KrnCurrentStateWord();
}

// Overwrites all five hooks and their user data, nulls included, and leaves the other settings
// alone. Call it after KrnInitSettings, which would put the default hooks back. The values are
// copied, so `hooks` may be a local.
KRN_API void KrnInstallHooks(ThreadSettings* settings, const KrnFileHooks* hooks) {
    settings->openHook = hooks->open;
    settings->readHook = hooks->read;
    settings->writeHook = hooks->write;
    settings->seekHook = hooks->seek;
    settings->closeHook = hooks->close;
    settings->openUserData = hooks->openUserData;
    settings->readUserData = hooks->readUserData;
    settings->writeUserData = hooks->writeUserData;
    settings->seekUserData = hooks->seekUserData;
    settings->closeUserData = hooks->closeUserData;
}

KRN_API void KrnBuildInfoRequest(InfoRequest* request, int32_t fileHandle, FileInfoRecord* fileInfo,
                                 ThreadSettings* settings) {
    std::memset(request, 0, sizeof *request);
    request->fileHandle = fileHandle;
    request->fileInfo = fileInfo;
    request->settings = settings;
}

KRN_API void KrnBuildLoadRequest(LoadRequest* request, const char* fileName, BitmapRecord* bitmap,
                                 ThreadSettings* settings) {
    std::memset(request, 0, sizeof *request);
    request->fileName = fileName;
    request->bitmap = bitmap;
    request->putRow = KrnPutRow;
    request->putRowContext = 0;
    request->hostParam1 = 0;
    request->settings = settings;
}

KRN_API void KrnBuildSaveRequest(SaveRequest* request, const char* fileName, BitmapRecord* bitmap,
                                 ThreadSettings* settings) {
    std::memset(request, 0, sizeof *request);
    // May be null for KrnSaveFileWith, which lends the request the last component of its path
    // during the save and then restores the null.
    request->fileName = fileName;
    request->bitmap = bitmap;
    request->beginRows = KrnBeginRows;
    request->getRow = KrnGetRow;
    request->endRows = KrnEndRows;
    // KrnSaveFileWith works on a copy with its own file hooks, or on fresh defaults when this is
    // null.
    request->settings = settings;
}
