#include "tools/cli/batch_plan.h"

#include <map>
#include <set>

#include "tools/io/host_os.h"

namespace {

// The folder parts of an input's absolute path (its name left out).
std::vector<std::string> FolderParts(const std::string& input) {
    std::vector<std::string> parts = PathParts(AbsolutePath(input));
    parts.pop_back();
    return parts;
}

bool IsXpm(const std::string& format) { return format == "xpm"; }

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
    std::set<std::string> seen;
    for (const BatchInput& input : inputs) {
        if (seen.insert(PathKey(input.path)).second) unique.push_back(input);
    }

    // The common parent of every input's folder and every folder walked.
    std::vector<std::vector<std::string>> parts;
    for (const BatchInput& input : unique) parts.push_back(FolderParts(input.path));
    std::vector<std::vector<std::string>> roots = parts;
    for (const std::string& folder : folders) roots.push_back(PathParts(AbsolutePath(folder)));
    size_t common = roots.empty() ? 0 : roots[0].size();
    for (const auto& r : roots) {
        size_t k = 0;
        while (k < common && k < r.size() && ComparedName(r[k]) == ComparedName(roots[0][k])) ++k;
        common = k;
    }
    std::vector<std::string> relative(unique.size());
    for (size_t i = 0; i < unique.size(); ++i) {
        std::string rel;
        for (size_t k = common; k < parts[i].size(); ++k) {
            // Inputs on different drives: the drive's letter is a folder.
            std::string part = parts[i][k];
            if (k == 0 && !part.empty() && part.back() == ':') part.pop_back();
            if (!part.empty()) rel = JoinPath(rel, part);
        }
        relative[i] =
            JoinPath(rel, BatchOutputName(unique[i].path, BatchOutputFormat(unique[i].format, format)));
    }

    // Who gets an output that two inputs claim: the first in order, but
    // one that changes format before one that does not (under --all, an
    // XPM's PNG before a PNG's copy).
    std::map<std::string, size_t> claimed;  // output, as compared -> input
    for (int pass = 0; pass < 2; ++pass) {
        for (size_t i = 0; i < unique.size(); ++i) {
            const std::string& f = unique[i].format;
            const bool same = !f.empty() && f == FormatName(BatchOutputFormat(f, format));
            if (same == (pass == 1)) claimed.emplace(ComparedName(relative[i]), i);
        }
    }
    BatchPlan plan;
    std::map<std::string, size_t> byFile;  // FileIdentity -> unit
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
        plan.jobs.push_back(job);
        const std::string id = FileIdentity(job.input);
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
    // Each protected file by its path and by its identity, with what to
    // call it.
    std::map<std::string, std::string> byPath, byFile;
    auto protect = [&](const std::string& path, const std::string& what) {
        byPath.emplace(PathKey(path), what);
        const std::string id = FileIdentity(path);
        if (!id.empty()) byFile.emplace(id, what);
    };
    for (const BatchInput& input : inputs) protect(input.path, "the input " + input.path);
    for (const std::string& file : treeFiles) {
        protect(file, file + ", a file of the tree being converted");
    }
    std::vector<std::string> messages;
    for (const BatchJob& job : plan.jobs) {
        auto hit = byPath.find(PathKey(job.output));
        if (hit == byPath.end()) {
            const std::string id = FileIdentity(job.output);
            auto file = id.empty() ? byFile.end() : byFile.find(id);
            if (file == byFile.end()) continue;
            hit = file;
        }
        const std::string what = PathKey(job.output) == PathKey(job.input) ||
                                         FileIdentity(job.output) == FileIdentity(job.input)
                                     ? "this input itself"
                                     : hit->second;
        messages.push_back(job.input + ": its output " + job.output + " is " + what +
                           ", which it would replace; -o DIR with another folder keeps the "
                           "inputs");
    }
    return messages;
}
