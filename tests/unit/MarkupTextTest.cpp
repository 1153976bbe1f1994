// Outside text in the picture and the page: XML escaping (the five
// characters, control bytes, malformed UTF-8) and URL paths.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/MarkupText.h"

namespace tambrelo {
namespace {

const std::string fffd = "\xEF\xBF\xBD";

TEST(MarkupTextTest, EscapeXml) {
    struct Case {
        std::string in;
        std::string out;
    };
    const std::vector<Case> cases = {
        {"plain name.wav", "plain name.wav"},
        {"a&b<c>d\"e'f", "a&amp;b&lt;c&gt;d&quot;e&#39;f"},
        {"tab\tnl\ncr\r", "tab&#9;nl&#10;cr&#13;"},
        {std::string("nul\0x", 5), "nul" + fffd + "x"},
        {"\x01\x1F\x7F", fffd + fffd + "\x7F"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xB5"},  // é € 🎵 kept
        {"latin1 \xE9t\xE9", "latin1 " + fffd + "t" + fffd},
        {"cut \xE2\x82", "cut " + fffd + fffd},              // a sequence cut short
        {"\xC0\xAF", fffd + fffd},                            // an overlong '/'
        {"\xED\xA0\x80", fffd + fffd + fffd},                 // a surrogate
        {"\xF4\x90\x80\x80", fffd + fffd + fffd + fffd},      // past U+10FFFF
        {"\xEF\xBF\xBE", fffd + fffd + fffd},                 // U+FFFE, not an XML character
        {"\x80 \xBF", fffd + " " + fffd},                     // lone continuation bytes
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(escapeXml(c.in), c.out);
    }
}

TEST(MarkupTextTest, EscapeUrlPath) {
    EXPECT_EQ(escapeUrlPath("album/01 intro.svg"), "album/01%20intro.svg");
    EXPECT_EQ(escapeUrlPath("c:x#y?z%.svg"), "c%3Ax%23y%3Fz%25.svg");
    EXPECT_EQ(escapeUrlPath("a&b\"<'.svg"), "a%26b%22%3C%27.svg");
    EXPECT_EQ(escapeUrlPath("caf\xC3\xA9\xFF.svg"), "caf%C3%A9%FF.svg");
    EXPECT_EQ(escapeUrlPath("A-Za-z0-9._~/"), "A-Za-z0-9._~/");
}

}  // namespace
}  // namespace tambrelo
