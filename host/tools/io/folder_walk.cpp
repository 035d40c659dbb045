/*
 * Walks a folder tree depth first and hands each file it meets to the caller's classifier.
 * ListFolder reads one folder completely, sorts it and marks each entry with a kind; WalkFolder
 * acts on the kind and calls itself for real folders. All levels of the recursion append to the
 * same lists and counters, so the results come out in visiting order. A folder that cannot be read
 * is counted and listed, and the walk goes on with the rest.
 */
#include "tools/io/folder_walk.h"

#include <algorithm>
#include <cerrno>

#include "tools/io/host_os.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dirent.h>
#include <sys/stat.h>
#endif

namespace {

enum class EntryKind { File, Folder, FolderLink, Other };

struct Entry {
    std::string name;
    EntryKind kind;
};

// The folder's entries but "." and "..", sorted by name; false with the
// reason when the folder cannot be read.
bool ListFolder(const std::string& folder, std::vector<Entry>* entries, std::string* why) {
#if defined(_WIN32)
    WIN32_FIND_DATAW data;
    HANDLE find = FindFirstFileW(Widen(JoinPath(folder, "*")).c_str(), &data);
    if (find == INVALID_HANDLE_VALUE) {
        *why = GetLastError() == ERROR_ACCESS_DENIED ? ErrnoText(EACCES) : ErrnoText(ENOENT);
        return false;
    }
    do {
        std::string name = Narrow(data.cFileName);
        if (name == "." || name == "..") continue;
        DWORD a = data.dwFileAttributes;
        // A folder with a reparse point is one such as a symbolic link or a junction; whatever is
        // not a folder counts as a file here.
        EntryKind kind = !(a & FILE_ATTRIBUTE_DIRECTORY)      ? EntryKind::File
                         : (a & FILE_ATTRIBUTE_REPARSE_POINT) ? EntryKind::FolderLink
                                                              : EntryKind::Folder;
        entries->push_back({name, kind});
    } while (FindNextFileW(find, &data));
    FindClose(find);
#else
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) {
        *why = ErrnoText(errno);
        return false;
    }
    while (dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name == "." || name == "..") continue;
        std::string path = JoinPath(folder, name);
        struct stat st;
        EntryKind kind = EntryKind::Other;
        // lstat looks at the link itself, where stat would follow it and hide that it is one. If
        // it fails, the entry stays Other.
        if (lstat(path.c_str(), &st) == 0) {
            if (S_ISLNK(st.st_mode)) {
                // A link to a file counts as the file; a dangling one as a
                // file that cannot be read.
                struct stat target;
                bool resolved = stat(path.c_str(), &target) == 0;
                kind = !resolved                 ? EntryKind::File
                       : S_ISDIR(target.st_mode) ? EntryKind::FolderLink
                       : S_ISREG(target.st_mode) ? EntryKind::File
                                                 : EntryKind::Other;
            } else if (S_ISDIR(st.st_mode)) {
                kind = EntryKind::Folder;
            } else if (S_ISREG(st.st_mode)) {
                kind = EntryKind::File;
            }
        }
        entries->push_back({name, kind});
    }
    closedir(dir);
#endif
    // The system gives entries in no set order. Names compare byte by byte, so B.xpm comes before
    // a.xpm and img10 before img2.
    std::sort(entries->begin(), entries->end(),
              [](const Entry& a, const Entry& b) { return a.name < b.name; });
    return true;
}

}  // namespace

void WalkFolder(const std::string& folder, const std::string& leaveOut,
                const WalkClassifier& classify, std::vector<std::string>* files,
                std::vector<std::string>* treeFiles, SkippedFiles* skipped,
                std::vector<Unreadable>* unreadable) {
    // ListFolder has closed its handle before the loop starts, so a deep tree holds one list a
    // level but no open folders.
    std::vector<Entry> entries;
    std::string why;
    if (!ListFolder(folder, &entries, &why)) {
        ++skipped->unreadable;
        unreadable->push_back({folder, "cannot read the folder: " + why});
        return;
    }
    for (const Entry& e : entries) {
        std::string path = JoinPath(folder, e.name);
        switch (e.kind) {
            case EntryKind::Folder:
                // Compared by identity, so another spelling of the path matches as well. The empty
                // test comes first because FileIdentity gives "" for a folder it cannot open,
                // which would otherwise equal an unset leaveOut. The break leaves only the switch.
                if (!leaveOut.empty() && FileIdentity(path) == leaveOut) break;
                WalkFolder(path, leaveOut, classify, files, treeFiles, skipped, unreadable);
                break;
            case EntryKind::FolderLink:
                ++skipped->folderLinks;
                break;
            case EntryKind::Other:
                // Devices, pipes and sockets: opening one could wait forever.
                ++skipped->notImages;
                break;
            case EntryKind::File:
                // Recorded before the verdict, so treeFiles also holds the files that are then
                // skipped.
                treeFiles->push_back(path);
                switch (classify(path, &why)) {
                    case WalkVerdict::Take:
                        files->push_back(path);
                        break;
                    case WalkVerdict::NotImage:
                        ++skipped->notImages;
                        break;
                    case WalkVerdict::OtherFormat:
                        ++skipped->otherFormat;
                        break;
                    case WalkVerdict::OlderXpm:
                        ++skipped->olderXpm;
                        unreadable->push_back({path, why});
                        break;
                    case WalkVerdict::Unreadable:
                        ++skipped->unreadable;
                        unreadable->push_back({path, why});
                        break;
                }
                break;
        }
    }
}
