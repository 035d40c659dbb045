// Request builders and a host's default settings block.
#include <cstring>

#include "kernel/kernel_internal.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <cstdlib>
#endif

namespace {
// Fills in the structures a host hands to the filter: a settings block with the kernel's default
// file hooks and a temporary directory, and the info, load and save requests that point to such a
// block. Each structure is cleared first, so fields not set afterwards are zero. The request
// builders store the caller's pointers as given, so the targets must stay valid while the request
// is used.
void TempPath(char* buffer, uint32_t size) {
#if defined(_WIN32)
    GetTempPathA(size, buffer);
#else
    const char* dir = std::getenv("TMPDIR");
    if (dir == nullptr || dir[0] == '\0') dir = "/tmp";
    size_t length = std::strlen(dir);
    // Leaves room for an added '/' and the NUL: a 260-byte buffer takes at most 258 characters,
    // and a longer directory leaves the buffer untouched.
    if (length + 2 > size) return;
    std::memcpy(buffer, dir, length);
    if (dir[length - 1] != '/') buffer[length++] = '/';
    buffer[length] = '\0';
#endif
}
}  // namespace

KRN_API void KrnInitSettings(ThreadSettings* settings) {
    // Must come before TempPath, which may write nothing; the path is then an empty string. Hook
    // user data, hostWord6 and hostWord7 also keep this zero.
    std::memset(settings, 0, sizeof *settings);
    settings->openHook = krnDefaultOpen;
    settings->readHook = krnDefaultRead;
    settings->writeHook = krnDefaultWrite;
    settings->seekHook = krnDefaultSeek;
    settings->closeHook = krnDefaultClose;
    settings->hostWord1 = 7;
    settings->hostWord2 = 150;
    settings->hostWord3 = 150;
    settings->hostWord4 = 1;
    settings->hostWord5 = 0x7FFFFFFF;
    settings->hostWord8 = -100;
    settings->hostWord9 = 1;
    TempPath(settings->tempPath, sizeof settings->tempPath);
    settings->kernelStateWord = KrnCurrentStateWord();
}

KRN_API void KrnBuildInfoRequest(InfoRequest* request, int32_t fileHandle,
                                 FileInfoRecord* fileInfo, ThreadSettings* settings) {
    std::memset(request, 0, sizeof *request);
    request->fileHandle = fileHandle;
    request->fileInfo = fileInfo;
    request->settings = settings;
}

KRN_API void KrnBuildLoadRequest(LoadRequest* request, const char* fileName,
                                 BitmapRecord* bitmap, ThreadSettings* settings) {
    std::memset(request, 0, sizeof *request);
    request->fileName = fileName;
    request->bitmap = bitmap;
    request->putRow = KrnPutRow;
    request->putRowContext = 0;
    request->hostParam1 = 0;
    request->settings = settings;
}

KRN_API void KrnBuildSaveRequest(SaveRequest* request, const char* fileName,
                                 BitmapRecord* bitmap, ThreadSettings* settings) {
    std::memset(request, 0, sizeof *request);
    request->fileName = fileName;
    request->bitmap = bitmap;
    request->beginRows = KrnBeginRows;
    request->getRow = KrnGetRow;
    request->endRows = KrnEndRows;
    request->settings = settings;
}
