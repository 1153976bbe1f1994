#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "level/kernels/KernelPath.h"
#include "level/kernels/LoudnessMeter.h"
#include "level/PassSettings.h"
#include "level/PictureGather.h"
#include "level/kernels/ReportFigures.h"
#include "level/SilenceTrimmer.h"
#include "level/TrimSearch.h"
#include "platform/CheckedIo.h"
#include "platform/Console.h"
#include "platform/Reporter.h"

namespace tambrelo {

// What the frame loop does to each frame.
struct FrameSettings {
    NormalizeMode mode = NormalizeMode::None;
    GainSet gains;
    bool swapChannels = false;
};

// The frame loop over a span of a part (whole frames of the format; a
// trailing partial frame is left alone): gain, then the store, swapped or
// not. Gives exactly what a walk from the last frame back to the first,
// frame by frame, gives; every path gives the same. 16-bit stereo runs on
// the stereo frame kernels, every other format on the format kernels.
// With a tally, 16-bit stereo counts the samples the gain clamps in the
// same walk (applyFloatGain).
void processFrames(std::span<std::uint8_t> part, const SampleFormat& format, const FrameSettings& settings,
                   KernelPath path = fastestKernelPath(), const ClampTally* tally = nullptr);

// How the end search judges frames of the format: the gain applied as the
// pass applies it (the exchange is left out, as it changes no decision),
// then the loud test against cutLevel in 16-bit units.
LoudFrameJudge loudFrameJudge(const SampleFormat& format, const FrameSettings& settings, std::int32_t cutLevel,
                              KernelPath path = fastestKernelPath());

// The status line's line of its own for a gain that is not minus the
// analysis line's peak figure (a peak target, a cap, a loudness gain): the
// gain in dB and its source, in place of the pass's "(gain/maxclip: +"
// opening. The pass prints it from settings.gainNote.
void printGainLine(const Reporter& reporter, double gainDb, const std::string& source);

// Whether the pass says after it how many samples its gain clamped: a fixed
// gain (-ndb) does, as nothing chose it to fit the audio. The samples are
// counted on each slice before the gain kernel works it, by the kernels'
// own rules, in what is written.
bool saysClippedSamples(const PassSettings& settings);

// How a pass ended. totalWritten counts only whole frames that reached the
// output; a fault ends the pass before the next part.
struct PassResult {
    std::uint64_t totalWritten = 0;
    StopReason stop = StopReason::None;
    IoFault readFault;   // a part of the input that could not be read whole
    IoFault writeFault;  // a part the output did not take whole
    // Clamped samples per channel, with gatherReportFigures or
    // saysClippedSamples set (else empty); the bytes read with the first.
    ProcessingFigures figures;
};

// Reads, processes and writes every part in order, each where the trimmer
// places its region; stops before the next part on a key or a stop signal,
// and at a failed read or write, of which nothing that was not read is
// written. The input stands at the first audio byte and the output right
// after the provisional header. Reading, the sample steps and writing
// overlap on a ring of slices of the buffer; a run whose steps change no
// byte copies in the kernel where its parts are long enough to pay for it.
// With picture.columns set, the pass also fills the picture's columns of
// the parts it finishes. A loudness meter, when given, gets every slice as
// read, before the steps change it (and the bytes then pass through the
// buffer).
PassResult runProcessingPass(std::FILE* input, std::FILE* output, std::span<std::uint8_t> buffer,
                             const PartPlan& plan, const GainSet& gains, const PassSettings& settings,
                             const SilenceTrimmer& trimmer, Keyboard& keyboard, const Reporter& reporter,
                             const PictureFill& picture = {}, LoudnessMeter* loudness = nullptr);

}  // namespace tambrelo
