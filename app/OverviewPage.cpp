/*
 * Builds the page as one string: a head with inline styles, a table of the album's levels, then a
 * table with two rows per file, the figures and below them the picture. Small helpers turn values
 * into finished cells, addAlbum and addRow append to the shared string, and renderOverviewPage
 * calls them in document order. Names and outcomes are escaped before they reach cell, which
 * inserts its argument as markup.
 */
#include "app/OverviewPage.h"

#include <array>
#include <cmath>
#include <cstdio>

#include "app/MarkupText.h"

namespace tambrelo {
namespace {

constexpr const char* style =
    "body{font-family:sans-serif;margin:16px;color:#202020;background:#ffffff}"
    "table{border-collapse:collapse;margin-bottom:16px}"
    "table.files{width:100%;max-width:1330px}"
    "th,td{border:1px solid #c8c8c8;padding:3px 8px;text-align:right}"
    "th:first-child,td.name{text-align:left}"
    "td.name{font-weight:bold}"
    "tr.picture td{text-align:left;padding:4px}"
    "tr.picture img{width:100%;max-width:1304px;height:auto;display:block}";

// The dash is a finished entity, so the result goes into a cell unescaped; escaping it again would
// show the entity's code as text. With sign set, a gain of 3.5 reads +3.50 dB.
std::string figure(const std::optional<double>& value, const char* unit, bool sign = false) {
    if (!value || !std::isfinite(*value)) return "&#8212;";  // an em dash: not measured
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), sign ? "%+.2f %s" : "%.2f %s", *value, unit);
    return buffer.data();
}

std::string seconds(const std::optional<double>& value) {
    if (!value || !std::isfinite(*value)) return "&#8212;";
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.3f s", *value);
    return buffer.data();
}

std::string cell(const std::string& html, const char* cls = nullptr) {
    return cls == nullptr ? "<td>" + html + "</td>" : "<td class=\"" + std::string(cls) + "\">" + html + "</td>";
}

// These five cells follow the order of levelHeads; change both together, or figures land under the
// wrong heading.
std::string levelCells(const OverviewLevels& levels) {
    return cell(figure(levels.peakBeforeDbfs, "dBFS")) + cell(figure(levels.peakAfterDbfs, "dBFS")) +
           cell(figure(levels.loudnessBeforeLufs, "LUFS")) + cell(figure(levels.loudnessAfterLufs, "LUFS")) +
           cell(figure(levels.gainDb, "dB", true));
}

constexpr const char* levelHeads =
    "<th>peak before</th><th>peak after</th><th>loudness before</th><th>loudness after</th><th>gain</th>";

void addAlbum(std::string& html, const OverviewLevels& album) {
    html += "<table class=\"album\">\n<thead><tr><th>album</th>";
    html += levelHeads;
    html += "</tr></thead>\n<tbody><tr>" + cell("all files", "name") + levelCells(album) + "</tr></tbody>\n</table>\n";
}

void addRow(std::string& html, const OverviewRow& row, std::size_t index) {
    const std::string name = escapeXml(row.name);
    html += "<tr class=\"file\" id=\"file-" + std::to_string(index + 1) + "\">" + cell(name, "name") +
            cell(escapeXml(row.outcome), "outcome") + levelCells(row.levels) + cell(seconds(row.trimStartSeconds)) +
            cell(seconds(row.trimEndSeconds)) + cell(std::to_string(row.clipped)) + "</tr>\n";
    // The span covers all ten columns: name, outcome, five levels, two trim times and the clipped
    // count. A column added to the row above needs it raised too.
    html += "<tr class=\"picture\"><td colspan=\"10\">";
    if (row.picturePath.empty()) {
        html += "no picture";
    } else {
        // The path is escaped as a URL first and for the attribute second, so that markup
        // characters the URL step leaves are still covered.
        html += "<img src=\"" + escapeXml(escapeUrlPath(row.picturePath)) + "\" alt=\"picture of " + name + "\">";
    }
    html += "</td></tr>\n";
}

}  // namespace

std::string renderOverviewPage(const OverviewPage& page) {
    const std::string title = escapeXml(page.title);
    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + title +
                       "</title>\n<style>" + style + "</style>\n</head>\n<body>\n<h1>" + title + "</h1>\n";
    addAlbum(html, page.album);
    html += "<table class=\"files\">\n<thead><tr><th>file</th><th>outcome</th>";
    html += levelHeads;
    html += "<th>trim start</th><th>trim end</th><th>clipped</th></tr></thead>\n<tbody>\n";
    for (std::size_t i = 0; i < page.rows.size(); ++i) addRow(html, page.rows[i], i);
    html += "</tbody>\n</table>\n</body>\n</html>\n";
    return html;
}

}  // namespace tambrelo
