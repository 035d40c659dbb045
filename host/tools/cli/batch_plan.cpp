#include "tools/cli/batch_plan.h"

#include <unordered_map>
#include <unordered_set>

#include "tools/io/host_os.h"

namespace {

// The folder parts of an input's absolute path (its name left out).
std::vector<std::string> FolderParts(const std::string& input) {
    std::vector<std::string> parts = PathParts(AbsolutePath(input));
    parts.pop_back();
    return parts;
}

bool IsXpm(const std::string& format) { return format == "xpm"; }

// One name as the system compares names, without a copy where it compares
// them as they are.
bool SameName(const std::string& a, const std::string& b) {
#if defined(_WIN32)
    return ComparedName(a) == ComparedName(b);
#else
    return a == b;
#endif
}

// The format's name as the content check gives it.
std::string FormatName(ImageFormat format) { return RowOf(format).name; }

// What parts two inputs that claim one output.
std::string ClashWayOut(const BatchInput& first, const BatchInput& later, ImageFormat format,
                        bool all) {
    if (all && !first.format.empty() && !later.format.empty() &&
        IsXpm(first.format) != IsXpm(later.format)) {
        return format == ImageFormat::Xpm
                   ? "; without --all, -r takes only the images that are not XPM"
                   : "; without --all, -r takes only the XPM files";
    }
    return "; convert one of them in a run of its own, with another -o DIR";
}

}  // namespace

ImageFormat BatchOutputFormat(const std::string& format, ImageFormat to) {
    if (to != ImageFormat::Unknown) return to;
    return IsXpm(format) ? ImageFormat::Png : ImageFormat::Xpm;
}

std::string BatchOutputName(const std::string& input, ImageFormat format) {
    std::string base = BaseName(input);
    if (LowerExtension(base) == "gz") base.resize(base.size() - 3);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + "." + FormatExtension(format);
}

BatchPlan PlanBatch(const std::vector<BatchInput>& inputs, const std::string& outDir,
                    ImageFormat format, const std::vector<std::string>& folders, bool all) {
    std::vector<BatchInput> unique;
    std::unordered_set<std::string> seen;
    for (const BatchInput& input : inputs) {
        if (seen.insert(PathKey(input.path)).second) unique.push_back(input);
    }

    // The common parent of every input's folder and every folder walked.
    std::vector<std::vector<std::string>> parts, folderParts;
    parts.reserve(unique.size());
    for (const BatchInput& input : unique) parts.push_back(FolderParts(input.path));
    for (const std::string& folder : folders)
        folderParts.push_back(PathParts(AbsolutePath(folder)));
    const std::vector<std::string>* first = !parts.empty()         ? &parts[0]
                                            : !folderParts.empty() ? &folderParts[0]
                                                                   : nullptr;
    size_t common = first != nullptr ? first->size() : 0;
    auto narrow = [&](const std::vector<std::string>& r) {
        size_t k = 0;
        while (k < common && k < r.size() && SameName(r[k], (*first)[k])) ++k;
        common = k;
    };
    for (const auto& r : parts) narrow(r);
    for (const auto& r : folderParts) narrow(r);
    std::vector<std::string> relative(unique.size());
    for (size_t i = 0; i < unique.size(); ++i) {
        std::string rel;
        for (size_t k = common; k < parts[i].size(); ++k) {
            // Inputs on different drives: the drive's letter is a folder.
            std::string part = parts[i][k];
            if (k == 0 && !part.empty() && part.back() == ':') part.pop_back();
            if (!part.empty()) rel = JoinPath(rel, part);
        }
        relative[i] = JoinPath(
            rel, BatchOutputName(unique[i].path, BatchOutputFormat(unique[i].format, format)));
    }

    // Who gets an output that two inputs claim: the first in order, but
    // one that changes format before one that does not (under --all, an
    // XPM's PNG before a PNG's copy).
    std::unordered_map<std::string, size_t> claimed;  // output, as compared -> input
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < unique.size(); ++i) {
            const std::string& f = unique[i].format;
            const bool same = !f.empty() && f == FormatName(BatchOutputFormat(f, format));
            if (same == (pass == 1)) claimed.emplace(ComparedName(relative[i]), i);
        }
    }
    BatchPlan plan;
    std::unordered_map<std::string, size_t> byFile;  // FileIdentity -> unit
    for (size_t i = 0; i < unique.size(); ++i) {
        BatchJob job;
        job.input = unique[i].path;
        job.output = JoinPath(outDir, relative[i]);
        job.format = BatchOutputFormat(unique[i].format, format);
        const std::string key = ComparedName(relative[i]);
        auto found = claimed.find(key);
        if (found->second != i) {
            const BatchInput& first = unique[found->second];
            job.clash = "its output " + job.output + " would also come from " + first.path +
                        ClashWayOut(first, unique[i], format, all);
            plan.jobs.push_back(job);
            continue;
        }
        const size_t index = plan.jobs.size();
        job.inputId = FileIdentity(job.input);
        const std::string id = job.inputId;
        plan.jobs.push_back(job);
        auto unit = id.empty() ? byFile.end() : byFile.find(id);
        if (unit == byFile.end()) {
            if (!id.empty()) byFile[id] = plan.units.size();
            plan.units.push_back({index});
        } else {
            plan.units[unit->second].push_back(index);
        }
    }
    for (const auto& unit : plan.units) {
        if (unit.size() < 2) continue;
        plan.sharedNames += unit.size();
        ++plan.sharedFiles;
    }
    return plan;
}

std::vector<std::string> OutputsOverInputs(const BatchPlan& plan,
                                           const std::vector<BatchInput>& inputs,
                                           const std::vector<std::string>& treeFiles) {
    // Each protected file by its path and by its identity; its words are
    // made only for a hit: an input (its index) or a file of the tree (its
    // index, past the inputs).
    std::unordered_map<std::string, size_t> byPath, byFile;
    auto name = [&](size_t which) {
        return which < inputs.size()
                   ? "the input " + inputs[which].path
                   : treeFiles[which - inputs.size()] + ", a file of the tree being converted";
    };
    // The plan asked each input's identity already.
    std::unordered_map<std::string, const std::string*> known;
    for (const BatchJob& job : plan.jobs) {
        if (!job.inputId.empty()) known.emplace(job.input, &job.inputId);
    }
    auto identity = [&](const std::string& path) {
        auto found = known.find(path);
        return found != known.end() ? *found->second : FileIdentity(path);
    };
    auto protect = [&](const std::string& path, size_t which) {
        byPath.emplace(PathKey(path), which);
        const std::string id = identity(path);
        if (!id.empty()) byFile.emplace(id, which);
    };
    // An output in a folder that does not exist yet is no file: one
    // question a folder instead of one an output.
    std::unordered_map<std::string, bool> folderExists;
    auto mayExist = [&](const std::string& output) {
        const std::string folder = DirName(output);
        auto found = folderExists.find(folder);
        if (found == folderExists.end())
            found = folderExists.emplace(folder, folder.empty() || IsDirectory(folder)).first;
        return found->second;
    };
    for (size_t i = 0; i < inputs.size(); ++i) protect(inputs[i].path, i);
    for (size_t i = 0; i < treeFiles.size(); ++i) protect(treeFiles[i], inputs.size() + i);
    std::vector<std::string> messages;
    for (const BatchJob& job : plan.jobs) {
        auto hit = byPath.find(PathKey(job.output));
        if (hit == byPath.end()) {
            if (!mayExist(job.output)) continue;
            const std::string id = FileIdentity(job.output);
            auto file = id.empty() ? byFile.end() : byFile.find(id);
            if (file == byFile.end()) continue;
            hit = file;
        }
        const std::string what = PathKey(job.output) == PathKey(job.input) ||
                                         FileIdentity(job.output) == identity(job.input)
                                     ? "this input itself"
                                     : name(hit->second);
        messages.push_back(job.input + ": its output " + job.output + " is " + what +
                           ", which it would replace; -o DIR with another folder keeps the "
                           "inputs");
    }
    return messages;
}
