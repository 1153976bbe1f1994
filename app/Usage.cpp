#include "app/Usage.h"

#include "Version.h"
#include "app/RunSettings.h"

namespace tambrelo {

void printUsage(const Reporter& reporter) {
    const RunSettings defaults;
    reporter.print("tambrelo %s: normalize, trim and swap 16-bit stereo WAV files\n", TAMBRELO_VERSION);
    reporter.print("Usage:TAMBRELO infile.wav outfile.wav options\n");
    reporter.print("Options:\n");
    reporter.print(" -nr       normalize sound (with floating point precision -> better quality)\n");
    reporter.print(" -nri      normalize sound with integer precision (faster, but not recommended)\n");
    reporter.print(" -na       analize sound (get peak level only) \n");
    reporter.print(" -ncl NUM  maximum clips in 1 part (12 secs) (def. %d, use:1-200)\n",
                   static_cast<int>(defaults.maxClips));
    reporter.print(" -ndb NUM  normailze with NUM/10 dB (NUM=65 -> 6.5 dB)\n");
    reporter.print(" -nsl NUM  sign limit for normalize (def. %lu, use: 28000-32767)\n",
                   static_cast<unsigned long>(defaults.signLimit));
    reporter.print(" -ctl NUM  cut (trim) files with NUM sound limit (def.%2d=no cut)(use:1-200)\n", defaults.cutLevel);
    reporter.print(" -sw       swap channels (reverse stereo) (L->R, R->L)\n");
    reporter.print(" -df       duplicate file (without modifying)\n");
    reporter.print(" -bs BYTES buffer size in bytes (def. %lu)\n", static_cast<unsigned long>(defaults.bufferSize));
    reporter.print(" -rep FILE write a JSON report of the run to FILE (- = standard output)\n");
}

}  // namespace tambrelo
