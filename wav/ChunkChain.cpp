/*
 * Decides how many bytes of audio a data chunk holds when its size field may be unset, too large
 * or wrapped. resolveAudioEnd returns a plausible size at once; otherwise findTrailingChain loads
 * the end of the file through a RangeReader and looks for chunks that finish exactly there, and
 * the start of that chain can then bound the audio. Corrections are returned as findings beside
 * the length. I/O faults go to the object given to fileRangeReader, not into the result.
 */
#include "wav/ChunkChain.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <limits>

#include "platform/Messages.h"

namespace tambrelo {
namespace {

constexpr std::int64_t chunkHeaderBytes = 8;
constexpr std::int64_t wrap = std::int64_t{1} << 32;


bool idByte(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

// Built byte by byte, so the result does not depend on the host's byte order: 10 00 01 00 gives
// 65552. Widening before the shift keeps the top byte out of a signed int.
std::uint32_t le32(const std::uint8_t* bytes) {
    return static_cast<std::uint32_t>(bytes[0]) | (static_cast<std::uint32_t>(bytes[1]) << 8) |
           (static_cast<std::uint32_t>(bytes[2]) << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
}

// How a chain from one offset reaches the end of the file.
enum class Reach : std::uint8_t { No, Padded, LastPadMissing };

std::string chainIds(const TrailingChain& chain) {
    std::string ids;
    for (const ChunkEntry& chunk : chain.chunks) {
        if (!ids.empty()) ids += ' ';
        ids += chunkIdText(chunk.id);
    }
    // A full list may have been cut by findTrailingChain, so the dots say that more chunks may
    // follow.
    if (chain.chunks.size() == static_cast<std::size_t>(chunkHeaderLimit)) ids += " ...";
    return ids;
}

}  // namespace

RangeReader fileRangeReader(std::FILE* file, IoFault& fault) {
    // The reader holds the file pointer and a reference to fault, so both must outlive it.
    return [file, &fault](std::int64_t offset, std::span<std::uint8_t> bytes) {
        if (IoFault seek = seekTo(file, offset)) {
            keepFirst(fault, seek);
            return false;
        }
        std::size_t got = 0;
        const IoFault read = readExactly(file, bytes, got);
        if (read.step == IoStep::Read) keepFirst(fault, read);
        return !read;
    };
}

TrailingChain findTrailingChain(std::int64_t fileLength, std::int64_t dataStart, const RangeReader& read) {
    TrailingChain chain;
    std::int64_t windowStart = std::max(dataStart, fileLength - trailingChainWindow);
    // Keeps the window at an even distance from dataStart, because chunk starts are only looked
    // for there. With dataStart 44 and a file of 2000001 bytes, the start 951425 moves to 951426.
    windowStart += (windowStart - dataStart) & 1;
    // No chunk header fits into fewer than 8 bytes. Leaving here also keeps a negative length from
    // becoming a huge window size.
    if (dataStart < 0 || fileLength - windowStart < chunkHeaderBytes) return chain;
    std::vector<std::uint8_t> window(static_cast<std::size_t>(fileLength - windowStart));
    if (!read(windowStart, window)) return chain;

    // From the end backwards, each candidate offset learns whether a chain
    // from it reaches the end of the file: its next chunk lies further on
    // and is already known.
    const std::size_t slots = window.size() / 2 + 1;
    std::vector<Reach> reach(slots, Reach::No);
    std::int64_t earliest = -1;
    // Starts at the last even distance where a whole header still fits: in a window of 101 bytes
    // that is 92.
    for (std::int64_t at = windowStart + ((fileLength - chunkHeaderBytes - windowStart) & ~std::int64_t{1});
         at >= windowStart; at -= 2) {
        const std::uint8_t* header = window.data() + (at - windowStart);
        if (!std::all_of(header, header + 4, idByte)) continue;
        const std::uint32_t size = le32(header + 4);
        const std::int64_t bodyEnd = at + chunkHeaderBytes + size;
        // For a chunk at 100 with size 5 the body ends at 113 and the next chunk starts at 114. A
        // file of 114 bytes makes it Padded, one of 113 LastPadMissing; with an even size the two
        // ends coincide and only Padded is possible.
        const std::int64_t next = bodyEnd + (size & 1U);
        Reach here = Reach::No;
        if (next == fileLength) {
            here = Reach::Padded;
        } else if (bodyEnd == fileLength) {
            here = Reach::LastPadMissing;
        } else if (next < fileLength) {
            // The slot is already settled, since next is at least 8 bytes further on. An offset
            // too near the end to hold a header was never visited and still reads No.
            here = reach[static_cast<std::size_t>((next - windowStart) / 2)];
        }
        reach[static_cast<std::size_t>((at - windowStart) / 2)] = here;
        // The scan runs backwards, so the last assignment leaves the lowest offset that works.
        if (here != Reach::No) earliest = at;
    }
    if (earliest < 0) return chain;

    chain.found = true;
    chain.start = earliest;
    // Walks forward over headers the scan has already accepted, so each read stays inside the
    // window. A missing last pad takes at one past fileLength, which is why the test is not for
    // equality.
    for (std::int64_t at = earliest; at < fileLength;) {
        const std::uint8_t* header = window.data() + (at - windowStart);
        const std::uint32_t size = le32(header + 4);
        // The limit stops the list, not the walk, so lastPadMissing still comes from the real last
        // chunk.
        if (chain.chunks.size() < static_cast<std::size_t>(chunkHeaderLimit)) {
            ChunkEntry entry;
            std::copy_n(header, 4, entry.id.begin());
            entry.offset = at;
            entry.size = size;
            chain.chunks.push_back(entry);
        }
        const std::int64_t bodyEnd = at + chunkHeaderBytes + size;
        if (bodyEnd == fileLength && (size & 1U) != 0) chain.lastPadMissing = true;
        at = bodyEnd + (size & 1U);
    }
    return chain;
}

AudioEnd resolveAudioEnd(std::uint64_t sizeField, bool sizeIs64, std::int64_t dataStart, std::int64_t fileLength,
                         std::uint32_t blockAlign, const RangeReader& read) {
    AudioEnd end;
    const std::int64_t remaining = fileLength - dataStart;
    // A length that cannot be known leaves nothing to repair: the run stops
    // such a file as too short.
    if (remaining < 0) {
        end.length = remaining;
        return end;
    }
    // The placeholder depends on the field's width: 0xFFFFFFFF from a ds64 chunk is an ordinary
    // size.
    const std::uint64_t placeholder = sizeIs64 ? std::numeric_limits<std::uint64_t>::max() : 0xFFFFFFFFU;
    const bool unset = sizeField == 0 || sizeField == placeholder;
    // The cast relies on the negative case having returned above.
    const bool pastEnd = !unset && sizeField > static_cast<std::uint64_t>(remaining);
    const bool wrapPossible = !sizeIs64 && remaining > 0xFFFFFFFF;
    if (!unset && !pastEnd && !wrapPossible) {
        end.length = static_cast<std::int64_t>(sizeField);
        return end;
    }

    // An empty recording: a size of 0 with nothing after it, or with the
    // chunks a recorder appended right behind it, says just what follows.
    if (sizeField == 0 && remaining == 0) return end;
    const TrailingChain chain = findTrailingChain(fileLength, dataStart, read);
    if (sizeField == 0 && chain.found && chain.start == dataStart && !chain.lastPadMissing) {
        end.chain = chain;
        return end;
    }
    // Called only where the chain was accepted as the end of the audio, and after the size
    // finding, so the findings keep that order.
    auto noteMissingPad = [&]() {
        if (!chain.lastPadMissing || chain.chunks.empty()) return;
        const ChunkEntry& last = chain.chunks.back();
        end.findings.push_back(
            {FindingCode::MissingPad, findingText(msg::missingPad, chunkIdText(last.id).c_str(), last.offset)});
    };

    if (wrapPossible) {
        const auto field = static_cast<std::int64_t>(sizeField);
        // The distance must exceed the field by a whole multiple of 2^32: a field of 705032704
        // matches a distance of 5000000000. A field of 0 can match as well, at exactly 4294967296.
        auto wrapsTo = [&](std::int64_t distance) { return distance > field && (distance - field) % wrap == 0; };
        // The chain is tried before the end of the file, so that chunks behind the audio are not
        // counted as audio.
        if (chain.found && wrapsTo(chain.start - dataStart)) {
            end.length = chain.start - dataStart;
            end.chain = chain;
            end.findings.push_back({FindingCode::WrappedSize,
                                    findingText(msg::wrappedAtChain, sizeField, chainIds(chain).c_str(), end.length)});
            noteMissingPad();
            return end;
        }
        if (wrapsTo(remaining)) {
            end.length = remaining;
            end.findings.push_back({FindingCode::WrappedSize, findingText(msg::wrappedAtFile, sizeField, end.length)});
            return end;
        }
        // No distance matched, so a size that fits in the file is taken as it stands; an unset one
        // goes on to the repairs below.
        if (!unset && !pastEnd) {
            end.length = field;
            return end;
        }
    }

    const std::string found = findingText(unset ? msg::unfinishedSize : msg::pastEndSize, sizeField);
    if (chain.found) {
        end.length = chain.start - dataStart;
        end.chain = chain;
        end.findings.push_back(
            {FindingCode::ChunksAfterData, findingText(msg::endsAtChain, found.c_str(), chainIds(chain).c_str(), end.length)});
        noteMissingPad();
        return end;
    }
    // A block size of 0 becomes 1, which avoids a modulo by zero and keeps all bytes. With 1003
    // bytes left and a block size of 4 the length is 1000.
    const std::int64_t frame = std::max<std::int64_t>(1, blockAlign);
    end.length = remaining - remaining % frame;
    end.findings.push_back({unset ? FindingCode::DataSize : FindingCode::DataPastEnd,
                            findingText(msg::endsAtFile, found.c_str(), end.length)});
    return end;
}

std::string chunkIdText(const std::array<char, 4>& id) {
    // One character always stays, so an id of four spaces prints as \x20 and not as an empty
    // field. An inner space is escaped too, because records are split at spaces: "a b " becomes
    // a\x20b.
    std::size_t used = id.size();
    while (used > 1 && id[used - 1] == ' ') --used;
    std::string text;
    for (std::size_t i = 0; i < used; ++i) {
        const auto byte = static_cast<std::uint8_t>(id[i]);
        if (byte >= 0x21 && byte <= 0x7E) {
            text += static_cast<char>(byte);
        } else {
            text += findingText("\\x%02X", static_cast<unsigned>(byte));
        }
    }
    return text;
}

}  // namespace tambrelo
