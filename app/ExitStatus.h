#pragma once

namespace tambrelo {

// The process exit codes; the values are the tool's own.
enum class ExitCode : int {
    Ok = 0,                  // usage screen, or a completed run
    InputOrNothingToDo = 1,  // input cannot be opened, or nothing to do
    OutputOpen = 2,          // output cannot be opened
    BufferAlloc = 3,         // the part buffer cannot be allocated
    InputLength = 4,         // input too short, or too long for a WAV header
    IoError = 5,             // a read, write, seek or close failed
    Unsupported = 6,         // an input the tool does not handle
    CheckFindings = 7,       // a check found something to report
    Internal = 8,            // a failure the run cannot explain in its own terms
};

// The machine word for each way a run ends; scripts branch on it rather than
// on the exit code, which is shared by several of them.
enum class ExitWord {
    Ok,
    StoppedByKey,
    Usage,
    NothingToDo,
    InputOpen,
    OutputOpen,
    Buffer,
    TooShort,
    TooLong,
    IoError,
    Unsupported,
    Internal,
    Signal,
};

// The process exit code of an exit code.
constexpr int code(ExitCode exitCode) { return static_cast<int>(exitCode); }

// Exit code of a run ended by a stop signal.
constexpr int signalExitCode(int signalNumber) { return 128 + signalNumber; }

// The one exit code of each word. A signal's code is the signal's own
// (signalExitCode); the table has none for it.
constexpr ExitCode exitCodeOf(ExitWord word) {
    switch (word) {
        case ExitWord::Ok:
        case ExitWord::StoppedByKey:
        case ExitWord::Usage: return ExitCode::Ok;
        case ExitWord::NothingToDo:
        case ExitWord::InputOpen: return ExitCode::InputOrNothingToDo;
        case ExitWord::OutputOpen: return ExitCode::OutputOpen;
        case ExitWord::Buffer: return ExitCode::BufferAlloc;
        case ExitWord::TooShort:
        case ExitWord::TooLong: return ExitCode::InputLength;
        case ExitWord::IoError: return ExitCode::IoError;
        case ExitWord::Unsupported: return ExitCode::Unsupported;
        case ExitWord::Internal:
        case ExitWord::Signal: break;
    }
    return ExitCode::Internal;
}

}  // namespace tambrelo
