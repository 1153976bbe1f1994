#pragma once

// Every text the tool prints, as the printf format it is printed with, so
// the texts can be read and checked side by side. Callers print them through
// Reporter::print, whose format check sees through these arrays. Status
// texts begin with a carriage return and end without a new line: they
// rewrite the start of the status line, and the leading words of texts that
// replace one another have equal widths.

#include <cinttypes>

namespace tambrelo::msg {

// ---- The usage screen, in the order it is printed ----
// --version and -V alone, on standard output.
inline constexpr char versionLine[] = "tambrelo %s\n";
inline constexpr char usageTitle[] = "tambrelo %s: normalize, trim and swap PCM and float WAV files\n";
inline constexpr char usageCommand[] = "Usage:TAMBRELO infile.wav outfile.wav options\n";
inline constexpr char usageCheck[] = "      TAMBRELO -chk file.wav ...  (check the headers only, write nothing)\n";
inline constexpr char usageBatch[] =
    "      TAMBRELO -bat OUTDIR [-j N] [-inp] [-alb] [-q] [-0] [options] -- FILE|FOLDER|- ...\n"
    "                (every file with the options, N at once, one summary)\n";
inline constexpr char usageAlbumFrom[] =
    "      TAMBRELO -alb-from REPORT... [-nr|-nri] [-ncl NUM] [-nsl NUM] [-npk NUM] [-nmg NUM]\n"
    "                (the album gain of -na reports, as -ndb N)\n";
inline constexpr char usageOptions[] = "Options:\n";
inline constexpr char usageNr[] = " -nr       normalize sound (with floating point precision -> better quality)\n";
inline constexpr char usageNri[] = " -nri      normalize sound with integer precision (faster, but not recommended)\n";
inline constexpr char usageNa[] = " -na       analize sound (get peak level only) \n";
inline constexpr char usageNcl[] = " -ncl NUM  maximum clips in 1 part (12 secs) (def. %d, use:1-200)\n";
inline constexpr char usageNdb[] = " -ndb NUM  normailze with NUM/10 dB (NUM=65 -> 6.5 dB)\n";
inline constexpr char usageNsl[] = " -nsl NUM  sign limit for normalize (def. %lu, use: 28000-32767)\n";
inline constexpr char usageNpk[] = " -npk NUM  peak target of -nr/-nri in NUM/10 dBFS (NUM=-10 -> -1.0 dBFS) (def. %d)\n";
inline constexpr char usageNmg[] = " -nmg NUM  largest gain -nr/-nri may choose, NUM/10 dB (def. no cap)\n";
inline constexpr char usageCtl[] = " -ctl NUM  cut (trim) files with NUM sound limit (def.%2d=no cut)(use:1-200)\n";
inline constexpr char usageCtk[] = " -ctk MS   keep MS milliseconds of the cut silence at each end (def. %d)\n";
inline constexpr char usageSw[] = " -sw       swap channels (reverse stereo) (L->R, R->L)\n";
inline constexpr char usageDf[] = " -df       duplicate file (without modifying)\n";
inline constexpr char usageBs[] = " -bs BYTES buffer size in bytes (def. %lu)\n";
inline constexpr char usageKm[] = " -km       keep metadata (bext, LIST, cue, iXML, ...: every other chunk)\n";
inline constexpr char usageRep[] = " -rep FILE write a JSON report of the run to FILE (- = standard output)\n";
inline constexpr char usagePic[] = " -pic FILE write an SVG picture of the run to FILE (- = standard output)\n";
inline constexpr char usageQ[] = " -q        quiet: no status line; one key=value summary line after the run\n";
inline constexpr char usageLu[] = " -lu       measure loudness (EBU R 128: LUFS, LU range, true peak dBTP)\n";
inline constexpr char usageNlu[] = " -nlu NUM  normalize to a loudness of NUM/10 LUFS (NUM=-230 -> -23.0 LUFS)\n";
inline constexpr char usageNtp[] = " -ntp NUM  true-peak ceiling of -nlu, NUM/10 dBTP (def. %d)\n";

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
// A file whose header is no WAV header, damaged or not: the reason.
inline constexpr char notWavFile[] = "Not a WAV file (%s)!\n";
inline constexpr char noRiffTag[] = "no RIFF or WAVE tag";
inline constexpr char bigEndianRifx[] = "big-endian RIFX";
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

// ---- The picture of the run (-pic FILE), as the report ----
inline constexpr char pictureIsRunFile[] = "Picture file (%s) is the input or output file!\n";
inline constexpr char pictureWriteFailed[] = "Can't write picture file (%s): %s\n";

// ---- A batch (-bat) and the album reduce (-alb-from) ----
// Before the usage screen: why the words are no batch.
inline constexpr char batchUsageError[] = "Batch: %s!\n";
// One reason the batch does no work (exit code 2), each on its line.
inline constexpr char batchRefusal[] = "Refused: %s!\n";
inline constexpr char batchNoFiles[] = "Refused: no .wav file to run!\n";
inline constexpr char batchFolderFailed[] = "Can't make output folder (%s): %s!\n";
inline constexpr char notAFolder[] = "not a folder";
// -pic in a batch names a folder.
inline constexpr char batchPictureDash[] = "-pic - names no folder for the batch's pictures";
// The progress line's first word, for each pass of a batch.
inline constexpr char batchAlbumPhase[] = "Album analysis";
inline constexpr char batchFilesPhase[] = "Files";
// A report -alb-from cannot take (exit code 2): its path and why.
inline constexpr char albumFromRefused[] = "Can't take report (%s): %s!\n";
inline constexpr char albumFromNotReport[] = "not a JSON report";
inline constexpr char albumFromStopped[] = "the run was stopped";
inline constexpr char albumFromNoReference[] = "no reference level (make it with -na -rep)";
inline constexpr char albumFromOtherClips[] = "made with another -ncl: ";
inline constexpr char albumFromNoHistogram[] = "no loudness histogram (make it with -lu -rep)";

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

// ---- What a signal or a fault left at the output path ----
// The hidden file was removed: the output path is as it was before the run.
inline constexpr char outputKeptOld[] = "No output written: the output file (%s) keeps its old content!\n";
inline constexpr char outputNotMade[] = "No output written: the output file (%s) was not made!\n";
// A file written in place (hard links, a sticky or unwritable folder): path, frames.
inline constexpr char inPlaceHoldsFrames[] =
    "The output file (%s) was written in place: its old content is gone, it holds the %" PRIu64 " frames written!\n";
inline constexpr char inPlaceEmptied[] =
    "The output file (%s) was written in place: its old content is gone, it is left empty!\n";

// ---- Warnings ----
// The bytes of a frame that the audio ends with, neither processed nor written.
inline constexpr char partialFrame[] = "Warning! Partial frame of %u bytes at the end of the audio, not written!\n";
// The same for 16-bit stereo PCM, in the first version's two lines.
inline constexpr char notStereo16Wave[] = "The input file is not a 16 bit stereo wave!\n";
inline constexpr char outfileTruncated[] = "Outfile will be truncated!\n";
inline constexpr char incorrectHeader[] = "Warning! Incorrect wav header, infile/outfile may be corrupt!\n";
inline constexpr char notStereo16Pcm[] =
    "Warning! Not a 16 bit stereo PCM format (format tag 0x%04X, channels %u, bits %u), "
    "the audio is treated as 16 bit stereo!\n";
// Words of the command line that set nothing, and numbers read otherwise
// than written (by their leading digits, or saturated at the 32-bit limits).
inline constexpr char ignoredUnknownOption[] = "Warning! Ignored word \"%s\" (no such option).\n";
inline constexpr char ignoredNonOption[] = "Warning! Ignored word \"%s\" (not an option).\n";
inline constexpr char ignoredNoPath[] = "Warning! Ignored word \"%s\" (no file name follows).\n";
inline constexpr char numberReadAs[] = "Warning! \"%s\" read as %d.\n";
// A repair of the header, said once per run: the finding's text.
inline constexpr char headerRepair[] = "Warning! %s!\n";

// ---- Findings about a header: what was found and what was done ----
inline constexpr char unfinishedSize[] = "Data chunk size %" PRIu64 " (an unfinished recording)";
inline constexpr char pastEndSize[] = "Data chunk size %" PRIu64 " runs past the end of the file";
// unfinishedSize or pastEndSize, the chunk ids, the audio length.
inline constexpr char endsAtChain[] = "%s: the audio ends where the chunks after it begin (%s), %" PRId64 " bytes";
inline constexpr char endsAtFile[] = "%s: the audio runs to the last whole frame of the file, %" PRId64 " bytes";
inline constexpr char wrappedAtChain[] =
    "Data chunk size %" PRIu64 " is the audio length modulo 4 GiB: the audio ends where the chunks after it "
    "begin (%s), %" PRId64 " bytes";
inline constexpr char wrappedAtFile[] =
    "Data chunk size %" PRIu64 " is the audio length modulo 4 GiB: the audio runs to the end of the file, %" PRId64
    " bytes";
inline constexpr char missingPad[] = "The last chunk (%s at %" PRId64 ") has an odd size and no pad byte";
inline constexpr char trailingBytes[] = "%" PRId64 " bytes at %" PRId64 " after the last chunk are no chunk";
inline constexpr char chunkPastEnd[] = "Chunk %s at %" PRId64 " runs past the end of the file";
inline constexpr char riffSizeWrong[] = "RIFF size %" PRIu32 " is not the file length - 8 (%" PRId64 ")";
inline constexpr char partialFrameFinding[] =
    "The audio ends %" PRId64 " bytes into a frame; the partial frame is not used";
inline constexpr char damagedHeader[] =
    "The chunks could not be walked; the audio is taken from offset %" PRId64 " to the end of the file";
inline constexpr char rf64SizeWrong[] = "RF64 size %" PRIu64 " is not the file length - 8 (%" PRId64 ")";
inline constexpr char rf64DataPastEnd[] =
    "RF64 data size %" PRIu64 " runs past the end of the file (%" PRId64 " bytes after the data start)";
inline constexpr char rf64SampleCount[] =
    "RF64 sample count %" PRIu64 " is not the data size in frames (%" PRIu64 ")";
inline constexpr char notWavFinding[] = "Not a WAV file (%s)";
inline constexpr char unsupportedFinding[] = "Unsupported wav format (%s)";
inline constexpr char formatAssumed[] =
    "No usable format chunk: the audio is taken as 16-bit stereo PCM at 44100 Hz";
inline constexpr char emptyFile[] = "The file is empty";
// The check mode's finding for a file it cannot open or read: the reason.
inline constexpr char cannotCheck[] = "%s";

// After a kept-metadata run, per chunk left out that a reader would stop
// at: its id, its offset, why.
inline constexpr char unreadableChunkDropped[] = "\nWarning! Chunk %s at %lld left out: %s!";
// After a kept-metadata run whose trim cut cue points away.
inline constexpr char cuePointsDropped[] =
    "\nWarning! %u cue points inside the cut audio were dropped with their labels and notes!";

// -sw on audio without a left/right pair (mono): the output is written as it is.
inline constexpr char noChannelPair[] = "Warning! No left/right channel pair to swap, channels left as they are!\n";
// After a fixed gain's pass that clamped samples to the container's range: their count.
inline constexpr char samplesClipped[] = "\nWarning! The gain clipped %llu samples (clamped to full scale)!";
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
// In place of that opening where the gain is not minus the peak figure: a
// line of its own with the gain in dB and its source, one of those below.
inline constexpr char gainOwnLine[] = "\nGain: %+.1f dB (%s)\n";
inline constexpr char gainSourcePeakTarget[] = "peak target %.1f dBFS";
inline constexpr char gainSourceDownToFullScale[] = "peak above full scale, brought down to it";
// The analysis's own gain, which -nmg lowered to its cap.
inline constexpr char gainSourceMaxGain[] = "capped by -nmg; the analysis chose %+.1f dB";
inline constexpr char gainSourceLoudness[] = "loudness";
inline constexpr char passStopped[] = "\rTerminated ";
inline constexpr char passRead[] = "\rRead    ... part %2d/%d (%5d/%d kbytes) ";
inline constexpr char passProcess[] = "\rProcess ";
inline constexpr char passWrite[] = "\rWrite   ...";

// ---- Loudness (-lu, -nlu) ----
// After the passes: the input's figures, each a number with one decimal or
// "-inf" where it does not exist (silence, audio shorter than a window).
inline constexpr char loudnessLine[] =
    "\nLoudness: integrated %s LUFS, range %s LU, true peak %s dBTP, momentary max %s LUFS, short-term max %s LUFS";
// -nlu's gain lowered by the true-peak ceiling: the gain the loudness asked
// for, the gain applied, the true peak and the ceiling.
inline constexpr char ceilingLowersGain[] =
    "\nTrue-peak ceiling: gain lowered from %+.1f dB to %+.1f dB (true peak %.1f dBTP, ceiling %.1f dBTP)";

}  // namespace tambrelo::msg
