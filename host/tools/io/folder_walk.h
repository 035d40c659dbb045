// The files of folder trees, for a recursive batch: every file below the
// folder, in name order, folder by folder. Symbolic links to folders are
// not followed (a tree may link to itself), and a folder to leave out
// (the batch's output folder, when it lies inside the tree) is passed by.
#pragma once

#include <functional>
#include <string>
#include <vector>

struct SkippedFiles {
    size_t notImages = 0;              // files of no format the tool reads
    size_t otherFormat = 0;            // images -r leaves alone for this output format
    const char* otherFormatOne = "";   // "XPM file", ...
    const char* otherFormatMany = "";  // "XPM files", ...
    size_t olderXpm = 0;               // XPM1 and XPM2 files, which the module does not read
    size_t unreadable = 0;             // files or folders that could not be read
    size_t folderLinks = 0;            // symbolic links to folders
    size_t Total() const { return notImages + otherFormat + olderXpm + unreadable + folderLinks; }
};

struct Unreadable {
    std::string path;
    std::string why;
};

enum class WalkVerdict { Take, NotImage, OtherFormat, OlderXpm, Unreadable };
// Says of a file whether the batch takes it; on Unreadable and OlderXpm, why.
using WalkClassifier = std::function<WalkVerdict(const std::string& path, std::string* why)>;

// Appends the files taken to `files` and every file met to `treeFiles`,
// counts the others in `skipped` and lists the unreadable and older XPM
// ones (with why) in `named`. `leaveOut` is a FileIdentity, or "".
void WalkFolder(const std::string& folder, const std::string& leaveOut,
                const WalkClassifier& classify, std::vector<std::string>* files,
                std::vector<std::string>* treeFiles, SkippedFiles* skipped,
                std::vector<Unreadable>* named);
