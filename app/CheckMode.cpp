/*
 * Checks a list of WAV files one after another, writes a text block for each and folds the results
 * into one exit code. For each file the loop gets a block and an outcome, built from the header
 * layout or from the reason it could not be read. Blocks go to the output stream, while open and
 * read failures are also printed through the reporter. A failed file does not end the loop, but a
 * pending stop signal does.
 */
#include "app/CheckMode.h"

#include <string>

#include "app/ExitStatus.h"
#include "platform/CheckedIo.h"
#include "platform/FileLength.h"
#include "platform/InputFile.h"
#include "platform/Messages.h"
#include "platform/Signals.h"
#include "wav/CheckReport.h"
#include "wav/WavHeader.h"

namespace tambrelo {
namespace {

enum class Outcome { Clean, Findings, Unreadable };

// One file's block; the outcome says how it went.
std::string checkOne(const char* path, const Reporter& reporter, Outcome& outcome) {
    FileIdentity identity;
    OpenRefusal refusal;
    InputFile input(openRegularInput(path, identity, refusal));
    if (!input) {
        reporter.print(msg::inputOpenFailed, path);
        reporter.print(msg::openFailureReason, refusalReason(refusal));
        outcome = Outcome::Unreadable;
        return uncheckedBlock(path, {FindingCode::CannotOpen, findingText(msg::cannotCheck, refusalReason(refusal))});
    }
    // No bytes: nothing was damaged, nor assumed; the one thing to say.
    if (fileLength(input.get()) == 0) {
        // An empty file counts as a finding, so on its own it gives exit code 7, not the 1 of an
        // unreadable file.
        outcome = Outcome::Findings;
        return uncheckedBlock(path, {FindingCode::Empty, msg::emptyFile});
    }
    WavHeaderImage image;
    WavLayout layout;
    readWavHeader(input.get(), image, reporter, layout, fileLength, HeaderScope::Check);
    if (layout.fault) {
        reporter.print(msg::ioFault, msg::ioVerbRead, msg::roleInput, path, faultReason(layout.fault));
        outcome = Outcome::Unreadable;
        return uncheckedBlock(path, {FindingCode::CannotOpen, findingText(msg::cannotCheck, faultReason(layout.fault))});
    }
    outcome = layout.findings.empty() ? Outcome::Clean : Outcome::Findings;
    return checkBlock(path, layout);
}

}  // namespace

int runCheckMode(std::span<const char* const> paths, std::FILE* out, const Reporter& reporter) {
    bool unreadable = false;
    bool findings = false;
    bool first = true;
    for (const char* path : paths) {
        // Tested between files, so a file already begun still gets its block; signal 2, for
        // example, returns 128 + 2 = 130.
        if (pendingStopSignal() != 0) return signalExitCode(pendingStopSignal());
        Outcome outcome = Outcome::Clean;
        const std::string block = checkOne(path, reporter, outcome);
        if (!first) std::fputs("\n", out);
        std::fputs(block.c_str(), out);
        first = false;
        unreadable = unreadable || outcome == Outcome::Unreadable;
        findings = findings || outcome == Outcome::Findings;
    }
    // A failed write outranks the files' outcomes, since the blocks may be incomplete: 5 is
    // returned even when a file was unreadable.
    if (std::fflush(out) != 0 || std::ferror(out) != 0) return code(ExitCode::IoError);
    if (unreadable) return code(ExitCode::InputOrNothingToDo);
    return code(findings ? ExitCode::CheckFindings : ExitCode::Ok);
}

}  // namespace tambrelo
