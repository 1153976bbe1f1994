#pragma once

#include <cstdio>

#include "platform/Reporter.h"

namespace tambrelo {

// The first word that makes a run the reduce of an album made past one
// machine: `tambrelo -alb-from REPORT... [-nr | -nri | -nlu NUM] [-ncl NUM]
// [-nsl NUM] [-npk NUM] [-nmg NUM] [-ntp NUM]`.
inline constexpr char albumFromWord[] = "-alb-from";

// Reads the single-run reports (of -na -rep, or -lu -rep for -nlu) named
// up to the first word that begins with "-", and writes to out the one
// line "-ndb N": the album gain to the nearest tenth of a dB, for a second
// pass anywhere. With -nlu the reports' loudness histograms are merged and
// gated once, as one machine's album is. Returns 0; 1 with "Nothing to
// do." when the album needs no gain (silence, too); 2 for the usage
// screen, or a report that cannot be read, was stopped, carries no
// reference level (no loudness histogram for -nlu), or was made with
// another -ncl.
int runAlbumFrom(int argc, const char* const* argv, std::FILE* out, const Reporter& reporter);

}  // namespace tambrelo
