// The iXML time reference moved by a trim: the decimal halves of one 64-bit
// count, each pair moved as one number, anything it cannot read left alone.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "wav/MetadataEdit.h"

namespace tambrelo {
namespace {

struct MoveCase {
    const char* name;
    std::string before;
    std::uint64_t cut;
    std::string after;  // equal to before when nothing moves
};

std::string reference(const std::string& low, const std::string& high) {
    std::string text = "<BWFXML><BEXT><BWF_TIME_REFERENCE_LOW>" + low + "</BWF_TIME_REFERENCE_LOW>";
    if (!high.empty()) text += "<BWF_TIME_REFERENCE_HIGH>" + high + "</BWF_TIME_REFERENCE_HIGH>";
    return text + "</BEXT></BWFXML>";
}

TEST(IxmlTimeReference, MovesEachPairAsOneCount) {
    const std::string midnight = "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>1</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                                 "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO> 4294967295 </TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>";
    const std::vector<MoveCase> cases = {
        {"Plain", reference("48000", "0"), 100, reference("48100", "0")},
        {"CarryIntoHigh", reference("4294967290", "7"), 10, reference("4", "8")},
        {"HighBeforeLow", "<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>9"
                          "</BWF_TIME_REFERENCE_LOW>",
         991, "<BWF_TIME_REFERENCE_HIGH>0</BWF_TIME_REFERENCE_HIGH><BWF_TIME_REFERENCE_LOW>1000</BWF_TIME_REFERENCE_LOW>"},
        {"LowAlone", reference("5", ""), 5, reference("10", "")},
        // Past 32 bits with no high half to take the carry: left as it is.
        {"LowAloneCannotCarry", reference("4294967295", ""), 1, reference("4294967295", "")},
        {"NoNumber", reference("12a", "0"), 5, reference("12a", "0")},
        {"LowPast32Bits", reference("4294967296", "0"), 5, reference("4294967296", "0")},
        {"BadHigh", reference("1", "x"), 5, reference("1", "x")},
        {"NoCut", reference("1", "0"), 0, reference("1", "0")},
        {"NoElements", "<BWFXML><NOTE>take 1</NOTE></BWFXML>", 5, "<BWFXML><NOTE>take 1</NOTE></BWFXML>"},
        {"MidnightPairToo", reference("1", "0") + midnight, 1,
         reference("2", "0") + "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>2</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_HI>"
                               "<TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>0</TIMESTAMP_SAMPLES_SINCE_MIDNIGHT_LO>"},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = c.before;
        const MetadataEdit edit{c.cut, 1000, false, false};
        EXPECT_EQ(moveIxmlTimeReference(text, edit), c.after != c.before);
        EXPECT_EQ(text, c.after);
    }
}

}  // namespace
}  // namespace tambrelo
