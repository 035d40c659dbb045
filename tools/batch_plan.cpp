#include "tools/batch_plan.h"

#include <map>
#include <set>

#include "tools/host_os.h"

namespace {

// Names are compared as a case-blind file system would: the outputs must
// not clash on Windows either.
std::string Fold(std::string s) {
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// The folder parts of an input's absolute path (its name left out).
std::vector<std::string> FolderParts(const std::string& input) {
    std::vector<std::string> parts = PathParts(AbsolutePath(input));
    parts.pop_back();
    return parts;
}

}  // namespace

std::string BatchOutputName(const std::string& input, ImageFormat format) {
    std::string base = BaseName(input);
    size_t dot = base.rfind('.');
    if (dot != std::string::npos && dot > 0) base.resize(dot);
    return base + "." + FormatExtension(format);
}

std::vector<BatchJob> PlanBatch(const std::vector<std::string>& inputs, const std::string& outDir,
                                ImageFormat format) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& input : inputs) {
        std::string id = FileIdentity(input);
        if (id.empty()) id = "path:" + AbsolutePath(input);
        if (seen.insert(id).second) unique.push_back(input);
    }

    // Inputs by the output name they would take.
    std::map<std::string, std::vector<size_t>> byName;
    for (size_t i = 0; i < unique.size(); ++i) {
        byName[Fold(BatchOutputName(unique[i], format))].push_back(i);
    }
    std::vector<std::string> relative(unique.size());
    for (const auto& entry : byName) {
        const std::vector<size_t>& group = entry.second;
        std::vector<std::vector<std::string>> folders;
        for (size_t i : group) folders.push_back(FolderParts(unique[i]));
        size_t common = folders[0].size();
        for (const auto& f : folders) {
            size_t k = 0;
            while (k < common && k < f.size() && Fold(f[k]) == Fold(folders[0][k])) ++k;
            common = k;
        }
        for (size_t g = 0; g < group.size(); ++g) {
            std::string rel;
            if (group.size() > 1) {
                for (size_t k = common; k < folders[g].size(); ++k) {
                    // Inputs on different drives: the drive's letter is a folder.
                    std::string part = folders[g][k];
                    if (k == 0 && !part.empty() && part.back() == ':') part.pop_back();
                    if (!part.empty()) rel = JoinPath(rel, part);
                }
            }
            relative[group[g]] = JoinPath(rel, BatchOutputName(unique[group[g]], format));
        }
    }

    std::vector<BatchJob> jobs;
    std::map<std::string, size_t> claimed;  // output (folded) -> job
    for (size_t i = 0; i < unique.size(); ++i) {
        BatchJob job;
        job.input = unique[i];
        job.output = JoinPath(outDir, relative[i]);
        auto found = claimed.find(Fold(relative[i]));
        if (found != claimed.end()) {
            job.clash = jobs[found->second].input;
        } else {
            claimed[Fold(relative[i])] = jobs.size();
        }
        jobs.push_back(job);
    }
    return jobs;
}
