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
                                ImageFormat format, const std::vector<std::string>& folders) {
    std::vector<std::string> unique;
    std::set<std::string> seen;
    for (const std::string& input : inputs) {
        std::string id = FileIdentity(input);
        if (id.empty()) id = "path:" + AbsolutePath(input);
        if (seen.insert(id).second) unique.push_back(input);
    }

    // The common parent of every input's folder and every folder walked.
    std::vector<std::vector<std::string>> parts;
    for (const std::string& input : unique) parts.push_back(FolderParts(input));
    std::vector<std::vector<std::string>> roots = parts;
    for (const std::string& folder : folders) roots.push_back(PathParts(AbsolutePath(folder)));
    size_t common = roots.empty() ? 0 : roots[0].size();
    for (const auto& r : roots) {
        size_t k = 0;
        while (k < common && k < r.size() && Fold(r[k]) == Fold(roots[0][k])) ++k;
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
        relative[i] = JoinPath(rel, BatchOutputName(unique[i], format));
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
