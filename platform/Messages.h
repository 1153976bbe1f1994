#pragma once

// Every text the tool prints, as the printf format it is printed with, so
// the texts can be read and checked side by side. Callers print them through
// Reporter::print, whose format check sees through these arrays. Status
// texts begin with a carriage return and end without a new line: they
// rewrite the start of the status line, and the leading words of texts that
// replace one another have equal widths.

namespace tambrelo::msg {

// ---- The usage screen, in the order it is printed ----
inline constexpr char usageTitle[] = "tambrelo %s: normalize, trim and swap PCM and float WAV files\n";
inline constexpr char usageCommand[] = "Usage:TAMBRELO infile.wav outfile.wav options\n";
inline constexpr char usageOptions[] = "Options:\n";
inline constexpr char usageNr[] = " -nr       normalize sound (with floating point precision -> better quality)\n";
inline constexpr char usageNri[] = " -nri      normalize sound with integer precision (faster, but not recommended)\n";
inline constexpr char usageNa[] = " -na       analize sound (get peak level only) \n";
inline constexpr char usageNcl[] = " -ncl NUM  maximum clips in 1 part (12 secs) (def. %d, use:1-200)\n";
inline constexpr char usageNdb[] = " -ndb NUM  normailze with NUM/10 dB (NUM=65 -> 6.5 dB)\n";
inline constexpr char usageNsl[] = " -nsl NUM  sign limit for normalize (def. %lu, use: 28000-32767)\n";
inline constexpr char usageCtl[] = " -ctl NUM  cut (trim) files with NUM sound limit (def.%2d=no cut)(use:1-200)\n";
inline constexpr char usageCtk[] = " -ctk MS   keep MS milliseconds of the cut silence at each end (def. %d)\n";
inline constexpr char usageSw[] = " -sw       swap channels (reverse stereo) (L->R, R->L)\n";
inline constexpr char usageDf[] = " -df       duplicate file (without modifying)\n";
inline constexpr char usageBs[] = " -bs BYTES buffer size in bytes (def. %lu)\n";
inline constexpr char usageRep[] = " -rep FILE write a JSON report of the run to FILE (- = standard output)\n";

// ---- Stops of the run sequence ----
inline constexpr char inputOpenFailed[] = "Can't open input file (%s)!\n";
inline constexpr char outputOpenFailed[] = "\nCan't open output file for writing (%s)!\n";
// After either open failure: the system's reason, or notRegularFile.
inline constexpr char openFailureReason[] = "Reason: %s\n";
inline constexpr char notRegularFile[] = "not a regular file";
inline constexpr char outputIsInput[] = "Output file is the input file!\n";
inline constexpr char inputTooShort[] = "Input file too short! (%d bytes)\n";
// A format chunk that was read but declares what the tool does not handle:
// the format found ("tag 0x0002, subformat none, channels 2, bits 4"); exit code 6.
inline constexpr char unsupportedFormat[] = "Unsupported wav format (%s)!\n";
inline constexpr char inputTooLong[] = "Input file too long! (%llu bytes)\n";
inline constexpr char bufferAllocFailed[] = "Can't alloc buffer (%d bytes)!\n";
inline constexpr char nothingToDo[] = "\nNothing to do. Exiting.";
// A failure the run cannot explain in its own terms; exit code 8.
inline constexpr char internalError[] = "\nInternal error: %s\n";
inline constexpr char unknownException[] = "unknown exception";

// ---- The run report (-rep FILE) ----
// Refused before any pass, with exit code 2: writing it would destroy a file of the run.
inline constexpr char reportIsRunFile[] = "Report file (%s) is the input or output file!\n";
// Path and the system's reason; turns an exit code 0 into 5.
inline constexpr char reportWriteFailed[] = "Can't write report file (%s): %s\n";

// ---- I/O faults: one line per file, the first fault only ----
// Verb, role ("input" or "output"), path, reason.
inline constexpr char ioFault[] = "Can't %s %s file (%s): %s\n";
inline constexpr char ioVerbRead[] = "read";
inline constexpr char ioVerbWrite[] = "write";
inline constexpr char ioVerbSeek[] = "seek in";
inline constexpr char ioVerbTruncate[] = "truncate";
inline constexpr char ioVerbClose[] = "close";
inline constexpr char ioVerbRename[] = "rename";
inline constexpr char roleInput[] = "input";
inline constexpr char roleOutput[] = "output";
// The reason of a read that met the end of the file too early.
inline constexpr char unexpectedEnd[] = "unexpected end of file";
// Ends the status line.
inline constexpr char newLine[] = "\n";

// ---- Warnings ----
// The bytes of a frame that the audio ends with, neither processed nor written.
inline constexpr char partialFrame[] = "Warning! Partial frame of %u bytes at the end of the audio, not written!\n";
inline constexpr char incorrectHeader[] = "Warning! Incorrect wav header, infile/outfile may be corrupt!\n";
// -sw on audio without a left/right pair (mono): the output is written as it is.
inline constexpr char noChannelPair[] = "Warning! No left/right channel pair to swap, channels left as they are!\n";
// After a trimming run whose every frame lay within the cut level.
inline constexpr char allQuiet[] = "\nAll of the audio lies within the cut level (%d): only its first frame is kept.";

// ---- Status line of the analysis pass ----
inline constexpr char analysisStart[] = "\rAnalize ... ";
inline constexpr char analysisStopped[] = "\rTerminated  ";
inline constexpr char analysisPart[] =
    "\rAnalize ... part %2d/%d (%5d/%d kbytes) (peek/maxclip: %+1.1fdB/%+1.1fdB) ";

// ---- Status line of the processing pass ----
// Overwrites the analysis line up to the sign of its peak figure, so the
// digits behind it read as the gain applied.
inline constexpr char gainLine[] = "\rRead    ... part %2d/%d (%5d/%d kbytes) (gain/maxclip: +";
inline constexpr char passStopped[] = "\rTerminated ";
inline constexpr char passRead[] = "\rRead    ... part %2d/%d (%5d/%d kbytes) ";
inline constexpr char passProcess[] = "\rProcess ";
inline constexpr char passWrite[] = "\rWrite   ...";

}  // namespace tambrelo::msg
