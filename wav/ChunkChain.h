#pragma once

#include <array>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "platform/CheckedIo.h"
#include "wav/Finding.h"
#include "wav/WavHeader.h"

namespace tambrelo {

// Reads bytes.size() bytes at an absolute offset; false when they are not
// all there.
using RangeReader = std::function<bool(std::int64_t offset, std::span<std::uint8_t> bytes)>;

// A reader of an open file; the first failed seek or read error is kept in
// fault (a short file is no fault, only a false).
RangeReader fileRangeReader(std::FILE* file, IoFault& fault);

// Chunks that a recorder appends after the audio sit at the very end of the
// file; only this much of its end is searched for them.
inline constexpr std::int64_t trailingChainWindow = std::int64_t{1} << 20;

// A chain of chunks that ends exactly at the end of the file.
struct TrailingChain {
    bool found = false;
    std::int64_t start = 0;          // offset of the first chunk's id
    std::vector<ChunkEntry> chunks;  // at most chunkHeaderLimit of them
    bool lastPadMissing = false;     // the last chunk's odd body has no pad byte
};

// The earliest chain of chunks that ends exactly at fileLength, starting at
// or after dataStart, in the last trailingChainWindow bytes, at an even
// distance from dataStart. A chunk has an id of four bytes 0x20..0x7E, a
// 32-bit size and a body padded to an even length; only the very last
// chunk may lack its pad byte. Reads the window once.
TrailingChain findTrailingChain(std::int64_t fileLength, std::int64_t dataStart, const RangeReader& read);

// Where the audio of a data chunk ends, and what was repaired on the way.
struct AudioEnd {
    std::int64_t length = 0;         // bytes of audio used
    TrailingChain chain;             // the chunks after the audio, when the audio ends at them
    std::vector<Finding> findings;   // one per repair
};

// The audio length of a data chunk whose body starts at dataStart:
// - a plain RIFF file longer than 4 GiB whose size field plus a multiple of
//   2^32 is the distance to a trailing chain or to the end of the file uses
//   that distance (a wrapped size);
// - a size of 0, of 0xFFFFFFFF (0xFFFFFFFFFFFFFFFF from ds64) or past the
//   end of the file marks an unfinished recording: the audio ends where a
//   trailing chain begins, else at the last whole frame of the file;
// - any other size is the audio length.
// sizeIs64 says the size came from a ds64 chunk, which never wraps.
AudioEnd resolveAudioEnd(std::uint64_t sizeField, bool sizeIs64, std::int64_t dataStart, std::int64_t fileLength,
                         std::uint32_t blockAlign, const RangeReader& read);

// A chunk id as the messages and the check mode print it: trailing spaces
// dropped (all but the first), any other byte outside 0x21..0x7E as \xHH.
std::string chunkIdText(const std::array<char, 4>& id);

}  // namespace tambrelo
