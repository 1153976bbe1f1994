#pragma once

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <span>
#include <vector>

#include "platform/CheckedIo.h"
#include "wav/ChunkChain.h"
#include "wav/MetadataEdit.h"
#include "wav/WavHeader.h"

namespace tambrelo {

// How a kept chunk's body is copied.
enum class KeptKind : std::uint8_t { Opaque, Bext, Cue, Smpl, Adtl, Ixml };

// A chunk of the input as the output carries it.
struct KeptChunk {
    ChunkEntry source;
    KeptKind kind = KeptKind::Opaque;
    std::uint64_t outputSize = 0;  // body bytes in the output, records of a cut region left out
    std::string body;              // Ixml: the whole body as the output carries it
    bool operator==(const KeptChunk&) const = default;
};

// A chunk left out because a reader would stop at it (libsndfile, sox or
// ffmpeg refuse the file, or read past the chunk): why, as one phrase.
struct UnreadableChunk {
    ChunkEntry source;
    std::string why;
    bool operator==(const UnreadableChunk&) const = default;
};

// The input's chunks that a kept-metadata output carries, in their order,
// split at the audio, with what the edit leaves out of them.
struct KeptChunkPlan {
    std::vector<KeptChunk> before;       // those that stood before the data chunk
    std::vector<KeptChunk> after;        // those that stood after it
    std::set<std::uint32_t> droppedCues; // IDs of cue points inside a cut region
    std::uint32_t droppedLoops = 0;
    std::vector<UnreadableChunk> unreadable;  // left out wherever they stood
    // Bytes the chunks take in the output, ids, sizes and pad bytes included.
    std::uint64_t beforeBytes() const;
    std::uint64_t afterBytes() const;
};

// Plans the kept chunks of a walked file: its chunks as the layout lists
// them, the data chunk just before the audio, the format chunk the first
// "fmt" one of at least 16 bytes. Reads the records of "cue ", "smpl" and
// LIST "adtl" chunks (never a whole body at once). A chunk whose body runs
// past fileLength is not carried, nor one a reader would stop at (see
// UnreadableChunk): an id outside four bytes of 0x20..0x7E, a "LIST" under
// 4 bytes, a "PEAK" of another size than its channels need, a "cue " or
// "smpl" shorter than its records.
KeptChunkPlan planKeptChunks(const WavLayout& layout, std::int64_t fileLength, const MetadataEdit& edit,
                             const RangeReader& read);

// Writes the chunks at the output's position, reading each body from the
// input through a small fixed buffer and patching the few fields the edit
// moves. Returns the first fault of either file (input in inputFault).
// Writes a header (as outputHeader gives it) at offset 0 with the chunks
// that stood before the audio between the format chunk and the data chunk,
// followed by a JUNK chunk that fills them up to room bytes (room is what
// the first write took, so the audio stays where it is). Leaves the output
// at the first audio byte.
IoFault writeHeaderWithChunks(std::FILE* output, std::span<const std::uint8_t> header, const KeptChunkPlan& plan,
                              std::uint64_t room, const MetadataEdit& edit, std::FILE* input, IoFault& inputFault);

IoFault writeKeptChunks(std::span<const KeptChunk> chunks, const KeptChunkPlan& plan, const MetadataEdit& edit,
                        std::FILE* input, std::FILE* output, IoFault& inputFault);

}  // namespace tambrelo
