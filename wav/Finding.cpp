/*
 * Maps finding codes to the words printed in check records and tells which codes count as repairs.
 * Both functions are stateless lookups. A new code needs a case in findingWord, or it prints as
 * "unknown", and one in isRepair if it is a repair, because the default there is false.
 */
#include "wav/Finding.h"

namespace tambrelo {

const char* findingWord(FindingCode code) {
    switch (code) {
        case FindingCode::RiffSize: return "riff-size";
        case FindingCode::DataSize: return "data-size";
        case FindingCode::DataPastEnd: return "data-past-end";
        case FindingCode::ChunksAfterData: return "chunks-after-data";
        case FindingCode::WrappedSize: return "wrapped-size";
        case FindingCode::MissingPad: return "missing-pad";
        case FindingCode::TrailingBytes: return "trailing-bytes";
        case FindingCode::ChunkPastEnd: return "chunk-past-end";
        case FindingCode::PartialFrame: return "partial-frame";
        case FindingCode::UnsupportedFormat: return "unsupported-format";
        case FindingCode::FormatAssumed: return "format-assumed";
        case FindingCode::DamagedHeader: return "damaged-header";
        case FindingCode::NotWav: return "not-wav";
        case FindingCode::Rf64Size: return "rf64-size";
        case FindingCode::CannotOpen: return "cannot-open";
        case FindingCode::Empty: return "empty";
    }
    return "unknown";
}

bool isRepair(FindingCode code) {
    switch (code) {
        // The first four are the codes with which resolveAudioEnd reports a length it worked out
        // itself. MissingPad is left out: it is noted there without changing the length.
        case FindingCode::DataSize:
        case FindingCode::DataPastEnd:
        case FindingCode::ChunksAfterData:
        case FindingCode::WrappedSize:
        case FindingCode::FormatAssumed: return true;
        default: return false;
    }
}

}  // namespace tambrelo
