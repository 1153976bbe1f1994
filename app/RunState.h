#pragma once

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <span>

#include "app/Report.h"
#include "app/ReportSections.h"
#include "app/RunSettings.h"
#include "level/AnalysisPass.h"
#include "level/PassSettings.h"
#include "level/kernels/LoudnessMeter.h"
#include "level/PictureColumns.h"
#include "level/PictureGather.h"
#include "level/SilenceTrimmer.h"
#include "platform/CheckedIo.h"
#include "platform/Console.h"
#include "platform/InputFile.h"
#include "platform/Reporter.h"
#include "wav/WavHeader.h"

// What the steps of one run hand on to one another: each step reads what
// the earlier ones left here and adds its own.

namespace tambrelo {

// The part buffer starts on a page: the system's copies into and out of it,
// which are most of a run's time, are fastest on page-aligned memory.
inline constexpr std::align_val_t bufferAlignment{4096};
struct BufferRelease {
    void operator()(std::uint8_t* bytes) const { ::operator delete[](bytes, bufferAlignment); }
};
using Buffer = std::unique_ptr<std::uint8_t[], BufferRelease>;

// Where the trimmed output lies, found by the end search.
struct TrimDecision {
    SilenceTrimmer trimmer;
    std::uint64_t cutAtStart = 0;        // audio bytes left out before the kept ones
    std::uint64_t keptEnd = UINT64_MAX;  // the end of the kept bytes
    bool allQuiet = false;
    StopReason stop = StopReason::None;
    IoFault readFault;
    std::uint64_t audioBytes = 0;  // the audio the search looked at
    bool ran = false;
};

struct RunState {
    RunState(const char* inputName, const char* outputName, RunSettings& runSettings, const Reporter& runReporter,
             Keyboard* runKeyboard, RunReport& runReport)
        : inputPath(inputName),
          outputPath(outputName),
          settings(runSettings),
          reporter(runReporter),
          keyboard(runKeyboard),
          report(runReport) {}

    const char* inputPath;
    const char* outputPath;
    RunSettings& settings;
    const Reporter& reporter;
    Keyboard* keyboard;  // the console's unless a test handed in its own
    RunReport& report;

    InputFile input;
    FileIdentity inputIdentity;
    // The passes poll the keyboard; the terminal mode lasts as long as the run.
    std::optional<ConsoleKeyboard> console;
    WavHeaderFacts facts;
    std::int64_t dataLength = 0;
    Buffer buffer;
    std::span<std::uint8_t> partBuffer;
    PassSettings pass;
    PartPlan plan;
    GainSet gains;
    bool keyStopped = false;  // a key stopped the analysis or the end search
    TrimDecision trim;
    std::unique_ptr<LoudnessMeter> loudnessMeter;  // with -lu / -nlu
    LoudnessOutcome loudness;  // its figures once a pass has read the whole input
    std::optional<LoudnessChoice> loudnessChoice;  // -nlu's gain
    // With -pic: the columns the passes fill, owned by the caller so that
    // they outlast the run's steps, and the analysis's side of the filling.
    PictureColumns* picture = nullptr;
    std::optional<PictureInputGather> pictureInput;

    std::uint32_t blockAlign() const { return facts.format.blockAlign(); }
};

}  // namespace tambrelo
