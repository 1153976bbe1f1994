#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>

namespace tambrelo {

// What a run did to the audio, as the chunks that describe it must follow.
struct MetadataEdit {
    std::uint64_t cutStartFrames = 0;  // frames trimmed at the start
    std::uint64_t keptFrames = 0;      // frames in the output
    bool gain = false;                 // a gain was applied
    bool plainCopy = true;             // the samples reach the output unchanged
    // The output's measured loudness as bext version 2 stores it:
    // LoudnessValue, LoudnessRange, MaxTruePeakLevel, MaxMomentaryLoudness,
    // MaxShortTermLoudness in hundredths (0x7FFF: not known).
    std::optional<std::array<std::uint16_t, 5>> loudness = std::nullopt;
};

// True for the chunks that a kept-metadata output carries over: every chunk
// but "fmt ", "data", "fact", "ds64" and padding ("JUNK", "PAD ", "FLLR"),
// which the writer makes afresh or leaves out.
bool carriedOver(std::string_view id);

// True when a chunk no longer holds after the edit and is left out: "PEAK"
// and "levl" (the peak envelope) after any step other than a plain copy.
bool droppedAfter(std::string_view id, const MetadataEdit& edit);

// The first bytes of a "bext" body this tool patches (up to the end of the
// version 2 loudness fields).
inline constexpr std::size_t bextPatchedBytes = 422;

// Moves TimeReference by the frames trimmed at the start and sets the
// loudness fields of a version 2 body to the measured ones where the run
// measured, else after a gain to 0x7FFF (not known). head
// is the start of the body, as much of it as there is up to bextPatchedBytes.
void patchBext(std::span<std::uint8_t> head, const MetadataEdit& edit);

// Moves the time reference of an "iXML" body (BWF_TIME_REFERENCE_LOW/HIGH,
// and TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO/HI where present, decimal halves
// of one 64-bit count) by the frames trimmed at the start, as patchBext does
// for "bext", so the two agree. Everything else stays byte for byte; a pair
// whose values are no 32-bit decimals stays too. True when text changed.
bool moveIxmlTimeReference(std::string& text, const MetadataEdit& edit);

// A frame of the input inside the kept audio (the output's end included).
bool frameKept(std::uint64_t frame, const MetadataEdit& edit);

inline constexpr std::size_t cuePointBytes = 24;

// True when the cue point (24 bytes) lies in the kept audio.
bool cuePointKept(std::span<const std::uint8_t, cuePointBytes> point, const MetadataEdit& edit);
// The cue point's ID.
std::uint32_t cuePointId(std::span<const std::uint8_t, cuePointBytes> point);
// Moves a kept point's position and sample offset to the output's frames.
void moveCuePoint(std::span<std::uint8_t, cuePointBytes> point, const MetadataEdit& edit);

inline constexpr std::size_t smplHeaderBytes = 36;
inline constexpr std::size_t smplLoopBytes = 24;

// True when the sampler loop (24 bytes) lies wholly in the kept audio.
bool smplLoopKept(std::span<const std::uint8_t, smplLoopBytes> loop, const MetadataEdit& edit);
// Moves a kept loop's start and end to the output's frames.
void moveSmplLoop(std::span<std::uint8_t, smplLoopBytes> loop, const MetadataEdit& edit);

// True when a sub-chunk of a LIST "adtl" (labl, note, ltxt: the cue ID
// first) belongs to a dropped cue point; body is at least its first 4 bytes.
bool adtlEntryDropped(std::span<const std::uint8_t> body, const std::set<std::uint32_t>& droppedCues);

}  // namespace tambrelo
