// What the end of a run tells the picture: where writing stopped, the cut
// ends, whether an output envelope is drawn, and the header's figures.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/PictureOutput.h"

namespace tambrelo {
namespace {

// An absent `end` leaves the report without an output section, which stands for a run that never
// began writing, and a `cutStart` of 0 leaves it without a trim. When there is a trim, its end cut
// is fixed at 7 frames.
RunReport reportOf(ExitWord word, std::optional<OutputEnd> end, std::uint64_t framesWritten, std::uint64_t cutStart) {
    RunReport report;
    report.exit.word = word;
    if (end) {
        report.output.emplace();
        report.output->end = *end;
        report.output->frames = framesWritten;
    }
    if (cutStart != 0) report.trim = ReportTrim{100, 44100, cutStart, 7};
    return report;
}

// The expected frame counts from the start of the input, so the start cut is added to the frames
// written: 50 cut and 100 written give 150.
TEST(PictureOutput, TheStopFrameFollowsHowTheRunEnded) {
    struct Case {
        const char* name;
        RunReport report;
        std::optional<std::uint64_t> stoppedAt;
    };
    // The exit word alone doesn't decide: a key during the analysis followed by a complete copy
    // has no stop frame. A missing output doesn't either: it means frame 0 after a signal or a
    // failed open, but no stop when there was nothing to do.
    const std::vector<Case> cases = {
        {"complete", reportOf(ExitWord::Ok, OutputEnd::Complete, 900, 50), std::nullopt},
        {"a key in the analysis, then the copy", reportOf(ExitWord::StoppedByKey, OutputEnd::Complete, 1000, 0),
         std::nullopt},
        {"nothing to do", reportOf(ExitWord::NothingToDo, std::nullopt, 0, 0), std::nullopt},
        {"a key in the pass", reportOf(ExitWord::StoppedByKey, OutputEnd::Key, 100, 50), 150},
        {"a signal in the pass", reportOf(ExitWord::Signal, OutputEnd::Signal, 30, 0), 30},
        {"a write fault", reportOf(ExitWord::IoError, OutputEnd::IoError, 0, 50), 50},
        {"a signal in the analysis", reportOf(ExitWord::Signal, std::nullopt, 0, 0), 0},
        {"an output that could not be opened", reportOf(ExitWord::OutputOpen, std::nullopt, 0, 0), 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Output peaks are allocated here on purpose, so that finding them empty below shows that
        // finishColumns dropped them.
        PictureColumns columns = PictureColumns::forAudio(1000, 2, 44100, 0, true, false);
        finishColumns(columns, c.report);
        EXPECT_EQ(columns.stoppedAtFrame, c.stoppedAt);
        EXPECT_EQ(columns.trimmedStartFrames, c.report.trim ? c.report.trim->startFrames : 0U);
        EXPECT_EQ(columns.trimmedEndFrames, c.report.trim ? 7U : 0U);
        // No gain in these reports: no output envelope.
        EXPECT_TRUE(columns.outputPeaks.empty());
    }
}

TEST(PictureOutput, TheHeaderNamesTheFileFormatGainAndFigures) {
    PictureColumns columns = PictureColumns::forAudio(44100, 2, 44100, 0, true, false);
    // The loudest channel gives the figures: 0.1 is -20.0 dBFS before the gain, and 0.5 is -6.0
    // dBFS after it.
    columns.addInputBlock(3, std::vector<double>{0.1, 0.05});
    columns.addOutputBlock(3, std::vector<double>{0.5, 0.25});
    columns.addClipped(3, 4);
    RunReport report = reportOf(ExitWord::Signal, OutputEnd::Signal, 100, 441);
    report.input = ReportInput{"/some/folder/take 1.wav", std::nullopt, std::nullopt};
    // Rate and channel count differ from those of the columns, so the format text can only match
    // if it comes from the report.
    report.format = ReportFormat{ReportEncoding::Float, 32, 1, 48000, 4, 44100};
    // The gain has to be set before finishColumns, which empties the output peaks of a report
    // without one, and "peak after" needs them.
    report.gain.emplace();
    report.gain->factor = 5.0;
    finishColumns(columns, report);
    // The reference is on a scale of 32768 even for this float input: 3276.8 / 32768 = 0.1, or -20
    // dBFS.
    const PictureText text = pictureText(columns, report, 3276.8);
    EXPECT_EQ(text.fileName, "take 1.wav");
    EXPECT_EQ(text.format, "32-bit float, 48000 Hz, 1 channel");
    ASSERT_TRUE(text.gainDb.has_value());
    // 20 log10(5) = 13.979.
    EXPECT_NEAR(*text.gainDb, 13.979, 0.001);
    EXPECT_EQ(text.gainSource, "peak");
    ASSERT_TRUE(text.referenceDbfs.has_value());
    EXPECT_NEAR(*text.referenceDbfs, -20.0, 1e-9);
    std::vector<std::string> figures;
    for (const PictureFigure& figure : text.figures) figures.push_back(figure.label + " " + figure.value);
    // Order and count matter here as well as the text. The start cut is 441 / 44100 = 0.010 s
    // (48000 would give 0.009), and the 7 frames at the end round to 0.000.
    EXPECT_EQ(figures, (std::vector<std::string>{"peak -20.0 dBFS", "reference -20.0 dBFS", "peak after -6.0 dBFS",
                                                 "clipped 4", "trim 0.010 s + 0.000 s", "end signal"}));
    EXPECT_FALSE(text.peakTargetDbfs.has_value());
    // A peak target and a capped gain; a fixed gain has neither.
    report.gain->peakTargetFactor = 0.5;
    report.gain->cappedByMaxGain = true;
    const PictureText targeted = pictureText(columns, report, 3276.8);
    EXPECT_EQ(targeted.gainSource, "peak, capped by -nmg");
    ASSERT_TRUE(targeted.peakTargetDbfs.has_value());
    EXPECT_NEAR(*targeted.peakTargetDbfs, -6.0206, 1e-4);
    // The target factor of 0.5 stays set, so the missing target below follows from the gain's
    // source.
    report.gain->source = GainSource::FixedDb;
    report.gain->cappedByMaxGain = false;
    EXPECT_EQ(pictureText(columns, report, std::nullopt).gainSource, "-ndb");
    EXPECT_FALSE(pictureText(columns, report, std::nullopt).peakTargetDbfs.has_value());
    // A run with no gain, no analysis and silence.
    RunReport copy = reportOf(ExitWord::Ok, OutputEnd::Complete, 44100, 0);
    // No block is ever added, so the input peaks keep their initial 0.0 and "silent" is the only
    // figure.
    const PictureColumns silent = PictureColumns::forAudio(44100, 2, 44100, 0, false, false);
    const PictureText plain = pictureText(silent, copy, std::nullopt);
    EXPECT_FALSE(plain.gainDb.has_value());
    EXPECT_FALSE(plain.referenceDbfs.has_value());
    ASSERT_EQ(plain.figures.size(), 1U);
    EXPECT_EQ(plain.figures[0].value, "silent");
}

}  // namespace
}  // namespace tambrelo
