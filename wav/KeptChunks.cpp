/*
 * Carries the input's metadata chunks into the output in two passes. planKeptChunks decides which
 * chunks go, on which side of the audio, and how long each body will be; it reads through a
 * RangeReader and writes nothing. writeHeaderWithChunks and writeKeptChunks then copy the bodies
 * between the two open files, patching or leaving out records on the way. A chunk's size goes out
 * before its body, so both passes must reach the same decisions and need the same edit. The
 * dropped cue IDs gathered from the cue chunks link the passes, as they also decide which "adtl"
 * entries go.
 */
#include "wav/KeptChunks.h"

#include <algorithm>
#include <cerrno>
#include <array>
#include <cstring>
#include <string_view>

namespace tambrelo {
namespace {

constexpr std::size_t copyBufferBytes = 4096;
constexpr std::size_t cueCountBytes = 4;
constexpr std::size_t smplLoopCountOffset = 28;
constexpr std::size_t listTypeBytes = 4;

std::string_view idOf(const ChunkEntry& chunk) { return {chunk.id.data(), chunk.id.size()}; }

// An odd body is followed by a pad byte that its size field does not count: a size of 5 takes 6
// bytes.
std::uint64_t padded(std::uint64_t size) { return size + (size & 1U); }

// Must agree with what writeKeptChunks puts out, header and pad byte included, because the JUNK
// filler is sized from this sum.
std::uint64_t bytesOf(const std::vector<KeptChunk>& chunks) {
    std::uint64_t total = 0;
    for (const KeptChunk& chunk : chunks) total += 8 + padded(chunk.outputSize);
    return total;
}

// Leaves value alone when the read fails, so callers use the result before they look at it.
bool readLe32(const RangeReader& read, std::int64_t offset, std::uint32_t& value) {
    std::array<std::uint8_t, 4> bytes{};
    if (!read(offset, bytes)) return false;
    value = loadLe32(bytes.data());
    return true;
}

// The number of 24-byte records a body holds after its header, at most the
// count its header gives.
std::uint64_t recordsIn(std::uint64_t bodySize, std::size_t headerBytes, std::uint32_t count) {
    // Without this test the unsigned subtraction below would wrap for a short body. A cue body of
    // 52 bytes that claims 5 points holds (52 - 4) / 24 = 2.
    if (bodySize < headerBytes) return 0;
    return std::min<std::uint64_t>(count, (bodySize - headerBytes) / 24);
}

// The list type is the first four bytes of the body. A read that fails counts as no match, and the
// chunk is then copied unchanged.
bool isAdtl(const ChunkEntry& chunk, const RangeReader& read) {
    if (idOf(chunk) != "LIST" || chunk.size < listTypeBytes) return false;
    std::array<std::uint8_t, 4> type{};
    return read(chunk.offset + 8, type) && std::memcmp(type.data(), "adtl", 4) == 0;
}

// An iXML body is edited in memory as a whole; one above 16 MiB is copied unchanged instead.
constexpr std::uint64_t ixmlReadLimit = std::uint64_t{16} << 20;
// PEAK: version and time stamp, then a level and a position per channel.
constexpr std::uint64_t peakHeadBytes = 8;
constexpr std::uint64_t peakChannelBytes = 8;

bool idByte(char c) { return static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) <= 0x7E; }

// Why a reader would stop at the chunk, or empty when it would not.
std::string unreadableWhy(const ChunkEntry& chunk, std::uint16_t channels, const RangeReader& read) {
    const std::string_view id = idOf(chunk);
    if (!std::all_of(chunk.id.begin(), chunk.id.end(), idByte)) return "its id is no four printable characters";
    if (id == "LIST" && chunk.size < listTypeBytes) return "a LIST chunk under 4 bytes";
    // Stereo needs 8 + 8 * 2 = 24 bytes; a longer chunk is turned away as well as a shorter one.
    if (id == "PEAK" && chunk.size != peakHeadBytes + peakChannelBytes * channels) {
        return "of the wrong size for " + std::to_string(channels) + " channels";
    }
    const std::int64_t body = chunk.offset + 8;
    std::uint32_t count = 0;
    if (id == "cue ") {
        if (chunk.size < cueCountBytes || !readLe32(read, body, count)) return "shorter than its point count";
        // The product is taken in 64 bits, so a huge count cannot wrap and pass. Three points need
        // 4 + 3 * 24 = 76 bytes.
        if (chunk.size < cueCountBytes + std::uint64_t{count} * cuePointBytes) {
            return "shorter than its " + std::to_string(count) + " cue points";
        }
    }
    if (id == "smpl") {
        if (chunk.size < smplHeaderBytes || !readLe32(read, body + static_cast<std::int64_t>(smplLoopCountOffset), count)) {
            return "shorter than its header";
        }
        if (chunk.size < smplHeaderBytes + std::uint64_t{count} * smplLoopBytes) {
            return "shorter than its " + std::to_string(count) + " sampler loops";
        }
    }
    return {};
}

// An iXML body with its time reference moved, when the cut moves it.
bool planIxml(KeptChunk& kept, const MetadataEdit& edit, const RangeReader& read) {
    // With no frames cut from the start there is no time reference to move. Whenever this returns
    // false, kept has not been touched and stays an opaque copy of the source.
    if (edit.cutStartFrames == 0 || kept.source.size > ixmlReadLimit) return false;
    std::string text(static_cast<std::size_t>(kept.source.size), '\0');
    const auto bytes = std::span(reinterpret_cast<std::uint8_t*>(text.data()), text.size());
    if (!read(kept.source.offset + 8, bytes) || !moveIxmlTimeReference(text, edit)) return false;
    kept.kind = KeptKind::Ixml;
    // The size comes from the edited text, and has to be taken before the text is moved away.
    kept.outputSize = text.size();
    kept.body = std::move(text);
    return true;
}

// How one carried chunk goes out: its kind, and the records of a cut region
// it leaves out (the plan collects the dropped cue IDs and loops).
KeptChunk planChunk(const ChunkEntry& chunk, KeptChunkPlan& plan, const MetadataEdit& edit, const RangeReader& read) {
    // Starts as a plain copy of full size; the branches below change that only once they could
    // read what they need. A cue or smpl chunk whose count cannot be read therefore stays opaque.
    KeptChunk kept{chunk, KeptKind::Opaque, chunk.size, {}};
    const std::string_view id = idOf(chunk);
    const std::int64_t body = chunk.offset + 8;
    std::uint32_t count = 0;
    if (id == "bext") {
        kept.kind = KeptKind::Bext;
    } else if (id == "cue " && readLe32(read, body, count)) {
        kept.kind = KeptKind::Cue;
        const std::uint64_t records = recordsIn(chunk.size, cueCountBytes, count);
        for (std::uint64_t i = 0; i < records; ++i) {
            std::array<std::uint8_t, cuePointBytes> point{};
            if (!read(body + static_cast<std::int64_t>(cueCountBytes + i * cuePointBytes), point)) break;
            if (cuePointKept(point, edit)) continue;
            // The ID is collected here so that labels and notes of the point can be dropped later,
            // and the size shrinks at once: 76 bytes with one of three points gone become 52.
            plan.droppedCues.insert(cuePointId(point));
            kept.outputSize -= cuePointBytes;
        }
    } else if (id == "smpl" && readLe32(read, body + static_cast<std::int64_t>(smplLoopCountOffset), count)) {
        kept.kind = KeptKind::Smpl;
        const std::uint64_t loops = recordsIn(chunk.size, smplHeaderBytes, count);
        for (std::uint64_t i = 0; i < loops; ++i) {
            std::array<std::uint8_t, smplLoopBytes> loop{};
            if (!read(body + static_cast<std::int64_t>(smplHeaderBytes + i * smplLoopBytes), loop)) break;
            if (smplLoopKept(loop, edit)) continue;
            ++plan.droppedLoops;
            kept.outputSize -= smplLoopBytes;
        }
    } else if (isAdtl(chunk, read)) {
        // The size stays that of the source for now; planKeptChunks takes off the dropped entries
        // after all cue chunks have been planned.
        kept.kind = KeptKind::Adtl;
    } else if (id == "iXML") {
        // The result can be ignored, since a refusal leaves the chunk as an opaque copy.
        planIxml(kept, edit, read);
    }
    return kept;
}

// Copies length bytes from the input's position to the output's.
IoFault copyBytes(std::FILE* input, std::FILE* output, std::uint64_t length, IoFault& inputFault) {
    std::array<std::uint8_t, copyBufferBytes> buffer{};
    while (length > 0) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(length, buffer.size()));
        std::size_t got = 0;
        // A read fault is returned and also noted in inputFault, while a write fault is only
        // returned; that is how the caller tells which file failed.
        if (IoFault read = readExactly(input, std::span(buffer).first(take), got)) {
            keepFirst(inputFault, read);
            return read;
        }
        std::size_t written = 0;
        if (IoFault write = writeExactly(output, std::span(buffer).first(take), written)) return write;
        length -= take;
    }
    return {};
}

IoFault readInto(std::FILE* input, std::span<std::uint8_t> bytes, IoFault& inputFault) {
    std::size_t got = 0;
    const IoFault read = readExactly(input, bytes, got);
    keepFirst(inputFault, read);
    return read;
}

IoFault writeBytes(std::FILE* output, std::span<const std::uint8_t> bytes) {
    std::size_t written = 0;
    return writeExactly(output, bytes, written);
}

// The body of a chunk made of a header, 24-byte records (a count at
// countOffset in the header) and anything after them, with the records a
// test rejects left out and the kept ones moved.
template <typename Keep, typename Move>
IoFault copyRecords(const KeptChunk& chunk, std::size_t headerBytes, std::size_t countOffset, Keep keep, Move move,
                    std::FILE* input, std::FILE* output, IoFault& inputFault) {
    // Sized for the smpl header, the larger of the two; a cue chunk uses just the first 4 bytes.
    std::array<std::uint8_t, smplHeaderBytes> header{};
    const auto head = std::span(header).first(headerBytes);
    if (IoFault fault = readInto(input, head, inputFault)) return fault;
    const std::uint64_t records = recordsIn(chunk.source.size, headerBytes, loadLe32(head.data() + countOffset));
    // The new count has to be written before the records are seen, so the number dropped is worked
    // back from the planned size: (76 - 52) / 24 = 1, and a count of 3 becomes 2.
    const std::uint64_t dropped = (chunk.source.size - chunk.outputSize) / 24;
    storeLe32(head.data() + countOffset, static_cast<std::uint32_t>(records - dropped));
    if (IoFault fault = writeBytes(output, head)) return fault;
    for (std::uint64_t i = 0; i < records; ++i) {
        std::array<std::uint8_t, 24> record{};
        if (IoFault fault = readInto(input, record, inputFault)) return fault;
        // The test must see the record as the input has it, as planChunk did; moving it first
        // could change the answer and break the planned size.
        if (!keep(record)) continue;
        move(record);
        if (IoFault fault = writeBytes(output, record)) return fault;
    }
    // Whatever follows the last record goes out unchanged; the plan kept those bytes in the size.
    return copyBytes(input, output, chunk.source.size - headerBytes - records * 24, inputFault);
}

IoFault copyAdtl(const KeptChunk& chunk, const KeptChunkPlan& plan, std::FILE* input, std::FILE* output,
                 IoFault& inputFault) {
    std::array<std::uint8_t, listTypeBytes> type{};
    if (IoFault fault = readInto(input, type, inputFault)) return fault;
    if (IoFault fault = writeBytes(output, type)) return fault;
    std::int64_t at = chunk.source.offset + 8 + static_cast<std::int64_t>(listTypeBytes);
    std::uint64_t left = chunk.source.size - listTypeBytes;
    // Twelve bytes are an entry's id, size and cue ID. A shorter rest is no entry and is copied
    // after the loop.
    while (left >= 12) {
        std::array<std::uint8_t, 12> start{};  // id, size, cue ID
        if (IoFault fault = readInto(input, start, inputFault)) return fault;
        const std::uint64_t size = loadLe32(start.data() + 4);
        const std::uint64_t whole = 8 + padded(size);
        if (size < 4 || whole > left) {
            // Not an entry: the rest goes as it is (the plan kept its size).
            if (IoFault fault = writeBytes(output, start)) return fault;
            return copyBytes(input, output, left - start.size(), inputFault);
        }
        // Moves on to the next entry before the decision, so that a dropped entry is skipped by
        // seeking there. The first 12 bytes of this entry have already been read.
        at += static_cast<std::int64_t>(whole);
        left -= whole;
        if (adtlEntryDropped(std::span(start).subspan(8), plan.droppedCues)) {
            if (IoFault fault = seekTo(input, at)) {
                keepFirst(inputFault, fault);
                return fault;
            }
            continue;
        }
        if (IoFault fault = writeBytes(output, start)) return fault;
        // Cannot go below zero: a size of at least 4 makes whole at least 12. The entry's own pad
        // byte is copied with it.
        if (IoFault fault = copyBytes(input, output, whole - start.size(), inputFault)) return fault;
    }
    return copyBytes(input, output, left, inputFault);
}

}  // namespace

std::uint64_t KeptChunkPlan::beforeBytes() const { return bytesOf(before); }
std::uint64_t KeptChunkPlan::afterBytes() const { return bytesOf(after); }

KeptChunkPlan planKeptChunks(const WavLayout& layout, std::int64_t fileLength, const MetadataEdit& edit,
                             const RangeReader& read) {
    const std::vector<ChunkEntry>& chunks = layout.chunks;
    // The data chunk starts 8 bytes, its id and size, before the first audio byte.
    const std::int64_t dataOffset = layout.audioStart - 8;
    std::int64_t formatOffset = -1;
    for (const ChunkEntry& chunk : chunks) {
        if (chunk.offset >= dataOffset) break;
        // Three bytes are compared, so the fourth may be anything. Only the first match is
        // remembered, and only from before the audio; without one the offset stays -1.
        if (std::memcmp(chunk.id.data(), "fmt", 3) == 0 && chunk.size >= 16) {
            formatOffset = chunk.offset;
            break;
        }
    }
    KeptChunkPlan plan;
    std::vector<KeptChunk> adtl;
    for (const ChunkEntry& chunk : chunks) {
        // These two are left out because the output has its own format and data chunk headers.
        if (chunk.offset == dataOffset || chunk.offset == formatOffset) continue;
        const std::string_view id = idOf(chunk);
        if (!carriedOver(id)) continue;
        // Comes before the content checks, so a chunk cut short by the end of the file is passed
        // over without being listed as unreadable. The pad byte is not counted: a 5-byte body at
        // offset 100 ends at 113 and is carried in a file of 113 bytes.
        if (chunk.offset + 8 + static_cast<std::int64_t>(chunk.size) > fileLength) continue;
        // Said whatever the steps, a PEAK that a trim drops anyway included.
        if (std::string why = unreadableWhy(chunk, layout.format.channels, read); !why.empty()) {
            plan.unreadable.push_back({chunk, std::move(why)});
            continue;
        }
        if (droppedAfter(id, edit)) continue;
        // Also adds to the plan's dropped cue IDs and loop count.
        const KeptChunk kept = planChunk(chunk, plan, edit, read);
        (chunk.offset < dataOffset ? plan.before : plan.after).push_back(kept);
    }
    // The labels and notes of dropped points go with them; the points are
    // known only once every cue chunk has been seen.
    for (auto* list : {&plan.before, &plan.after}) {
        for (KeptChunk& kept : *list) {
            if (kept.kind != KeptKind::Adtl || plan.droppedCues.empty()) continue;
            std::int64_t at = kept.source.offset + 8 + static_cast<std::int64_t>(listTypeBytes);
            const std::int64_t end = kept.source.offset + 8 + static_cast<std::int64_t>(kept.source.size);
            // Walks the entries by the same rules as copyAdtl, stopping at the first that is too
            // small or runs past the list. If one of the two changes, the other must too, or the
            // written size no longer matches the body.
            while (at + 12 <= end) {
                std::array<std::uint8_t, 12> start{};
                if (!read(at, start)) break;
                const std::uint64_t size = loadLe32(start.data() + 4);
                const auto whole = static_cast<std::int64_t>(8 + padded(size));
                if (size < 4 || at + whole > end) break;
                if (adtlEntryDropped(std::span(start).subspan(8), plan.droppedCues)) {
                    // The whole entry goes, with header and pad byte: a size of 9 takes off 8 + 10
                    // = 18 bytes.
                    kept.outputSize -= static_cast<std::uint64_t>(whole);
                }
                at += whole;
            }
        }
    }
    return plan;
}

IoFault writeHeaderWithChunks(std::FILE* output, std::span<const std::uint8_t> header, const KeptChunkPlan& plan,
                              std::uint64_t room, const MetadataEdit& edit, std::FILE* input, IoFault& inputFault) {
    // The last 8 bytes are split off as the data chunk's id and size, so a shorter header is
    // reported as a write fault before the output is touched.
    if (header.size() < 8) return {IoStep::Write, EINVAL};
    if (IoFault seek = seekTo(output, 0)) return seek;
    // The bytes go out as given; no size field in the header is adjusted here for the chunks that
    // follow.
    if (IoFault fault = writeBytes(output, header.first(header.size() - 8))) return fault;
    if (IoFault fault = writeKeptChunks(plan.before, plan, edit, input, output, inputFault)) return fault;
    const std::uint64_t used = plan.beforeBytes();
    if (room > used) {
        // Records of a cut region left out: the room they took stays as JUNK.
        std::array<std::uint8_t, 8> junk{'J', 'U', 'N', 'K'};
        // The filler's own id and size come out of the gap: one dropped 24-byte record leaves a
        // JUNK body of 16 bytes.
        storeLe32(junk.data() + 4, static_cast<std::uint32_t>(room - used - 8));
        if (IoFault fault = writeBytes(output, junk)) return fault;
        const std::array<std::uint8_t, copyBufferBytes> zeros{};
        for (std::uint64_t left = room - used - 8; left > 0;) {
            const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
            if (IoFault fault = writeBytes(output, std::span(zeros).first(take))) return fault;
            left -= take;
        }
    }
    return writeBytes(output, header.last(8));
}

IoFault writeKeptChunks(std::span<const KeptChunk> chunks, const KeptChunkPlan& plan, const MetadataEdit& edit,
                        std::FILE* input, std::FILE* output, IoFault& inputFault) {
    for (const KeptChunk& chunk : chunks) {
        std::array<std::uint8_t, 8> header{};
        std::copy(chunk.source.id.begin(), chunk.source.id.end(), header.begin());
        // States the planned size, so each case below has to write exactly outputSize body bytes.
        storeLe32(header.data() + 4, static_cast<std::uint32_t>(chunk.outputSize));
        if (IoFault fault = writeBytes(output, header)) return fault;
        // Needed for each chunk: the kept ones need not be neighbours in the input, and the iXML
        // case reads nothing from it.
        if (IoFault fault = seekTo(input, chunk.source.offset + 8)) {
            keepFirst(inputFault, fault);
            return fault;
        }
        IoFault fault;
        switch (chunk.kind) {
            case KeptKind::Bext: {
                std::array<std::uint8_t, bextPatchedBytes> head{};
                // A bext body shorter than the patched part is read only as far as it goes, and
                // patchBext gets just those bytes. The length never changes.
                const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(chunk.source.size, head.size()));
                fault = readInto(input, std::span(head).first(take), inputFault);
                if (!fault) {
                    patchBext(std::span(head).first(take), edit);
                    fault = writeBytes(output, std::span(head).first(take));
                }
                if (!fault) fault = copyBytes(input, output, chunk.source.size - take, inputFault);
                break;
            }
            case KeptKind::Cue:
                fault = copyRecords(
                    chunk, cueCountBytes, 0,
                    [&](const std::array<std::uint8_t, 24>& point) { return cuePointKept(point, edit); },
                    [&](std::array<std::uint8_t, 24>& point) { moveCuePoint(point, edit); }, input, output,
                    inputFault);
                break;
            case KeptKind::Smpl:
                fault = copyRecords(
                    chunk, smplHeaderBytes, smplLoopCountOffset,
                    [&](const std::array<std::uint8_t, 24>& loop) { return smplLoopKept(loop, edit); },
                    [&](std::array<std::uint8_t, 24>& loop) { moveSmplLoop(loop, edit); }, input, output,
                    inputFault);
                break;
            case KeptKind::Adtl: fault = copyAdtl(chunk, plan, input, output, inputFault); break;
            // The body was read and edited when the plan was made, so it comes from memory.
            case KeptKind::Ixml:
                fault = writeBytes(output, std::span(reinterpret_cast<const std::uint8_t*>(chunk.body.data()),
                                                     chunk.body.size()));
                break;
            case KeptKind::Opaque: fault = copyBytes(input, output, chunk.source.size, inputFault); break;
        }
        if (fault) return fault;
        // The pad follows the output size, not the source size, and is written as a fresh zero. A
        // last chunk that lacks its pad byte in the input thus gets one here.
        if ((chunk.outputSize & 1U) != 0) {
            const std::array<std::uint8_t, 1> pad{0};
            if (IoFault padFault = writeBytes(output, pad)) return padFault;
        }
    }
    return {};
}

}  // namespace tambrelo
