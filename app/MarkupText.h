#pragma once

#include <string>
#include <string_view>

// Outside text (file names, paths, figures) that lands in the picture and
// the overview page, made safe for the markup it lands in.

namespace tambrelo {

// Text for an XML or HTML document, in element content or a quoted
// attribute: & < > " ' become references; tab, newline and carriage return
// become numeric references; every other byte below 0x20, and every byte
// that is not part of well-formed UTF-8 of a character XML allows, becomes
// U+FFFD.
std::string escapeXml(std::string_view text);

// A relative path for a URL ('/' separates its segments): every byte but
// letters, digits, - . _ ~ and '/' is percent-encoded, so a name with ':',
// '#', '?' or '%' stays one path and never reads as a scheme or a fragment.
std::string escapeUrlPath(std::string_view path);

}  // namespace tambrelo
