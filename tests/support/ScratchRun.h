#pragma once

#include <string>
#include <vector>

#include "support/RunTool.h"
#include "support/WavBytes.h"

namespace tambrelo::test {

// What most end-to-end tests start with: a scratch folder, an input written
// there as in.wav, and the tool run from it to out.wav beside it. Other
// files the test needs go in the same folder (path).
struct ScratchRun {
    // With no input yet, for a test that writes one per case.
    ScratchRun() = default;
    explicit ScratchRun(const Bytes& input) { writeInput(input); }

    // Writes in.wav anew.
    void writeInput(const Bytes& bytes) const { writeFile(in, bytes); }

    // The tool run with in, out and then the options.
    ToolRun run(const std::vector<std::string>& options, const RunOptions& how = {}) const {
        std::vector<std::string> args{in, out};
        args.insert(args.end(), options.begin(), options.end());
        return runTool(args, how);
    }

    // What out holds now (nothing when there is no such file).
    Bytes output() const { return readFile(out); }
    // Another file in the folder.
    std::string path(const std::string& name) const { return dir.path(name); }

    ScratchDir dir;
    std::string in = dir.path("in.wav");
    std::string out = dir.path("out.wav");
};

}  // namespace tambrelo::test
