#include "textnorm/grammar/grammar_driver.hpp"

#include <optional>
#include <vector>

#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {

namespace {

std::string collapseSpaces(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        if (c == ' ' && !out.empty() && out.back() == ' ') continue;
        out.push_back(c);
    }
    return out;
}

std::string trimWhite(std::string_view s) {
    auto chars = decodeUtf8(s);
    std::size_t b = 0, e = chars.size();
    while (b < e && isWhiteSpace(chars[b])) ++b;
    while (e > b && isWhiteSpace(chars[e - 1])) --e;
    return encodeUtf8(std::u32string_view(chars).substr(b, e - b));
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(s.size());
    std::size_t pos = 0;
    for (;;) {
        auto hit = s.find(from, pos);
        if (hit == std::string::npos) break;
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
    }
    out.append(s, pos, std::string::npos);
    s = std::move(out);
}

}  // namespace

std::string normalize(std::string_view text, const Grammar& classify, const Grammar& verbalize,
                      const Grammar* post, std::string_view separator) {
    const auto tagged = textnorm::apply(classify, text);
    if (!tagged) return std::string(text);

    TagParser parser(*tagged);
    const auto fields = parser.fields();
    // A classify output the parser cannot read to its end is not trusted:
    // dropping the unread rest would silently lose part of the sentence.
    if (!parser.atEnd()) return std::string(text);

    std::string joined;
    for (std::size_t i = 0; i < fields.size(); ++i) {
        std::optional<std::string> spoken;
        for (const auto& candidate : permute({fields[i]})) {
            if ((spoken = textnorm::apply(verbalize, candidate))) break;
        }
        // A token the verbalizer cannot say would drop part of the text
        // without a trace: the text is better left as it was written.
        if (!spoken) return std::string(text);
        if (i > 0) joined.append(separator);
        joined += *spoken;
    }

    std::string out = trimWhite(collapseSpaces(joined));
    if (post) {
        if (auto p = textnorm::apply(*post, out)) out = std::move(*p);
    }
    for (const char* mark : {".", ",", "!", "?", ";", ":"}) replaceAll(out, std::string(" ") + mark, mark);
    out = post_process_punct(text, out);
    return collapseSpaces(out);
}

std::string post_process_punct(std::string_view inputText, std::string_view outputText) {
    std::string inputBytes(inputText);
    if (inputBytes.find("``") != std::string::npos && outputText.find("``") == std::string_view::npos)
        replaceAll(inputBytes, "``", "\"");
    const std::u32string input = decodeUtf8(inputBytes);
    std::vector<std::u32string> cells;
    for (char32_t c : decodeUtf8(outputText)) cells.emplace_back(1, c);

    const std::u32string space = U" ";
    auto isMarkCell = [](const std::u32string& cell, char32_t m) { return cell.size() == 1 && cell[0] == m; };
    auto cellIs = [](const std::u32string& cell, char32_t c) { return cell.size() == 1 && cell[0] == c; };

    for (char32_t mark = 0x21; mark <= 0x7E; ++mark) {
        const bool punct = mark <= 0x2F || (mark >= 0x3A && mark <= 0x40) || (mark >= 0x5B && mark <= 0x60) ||
                           mark >= 0x7B;
        if (!punct || input.find(mark) == std::u32string::npos) continue;
        std::size_t inCount = 0, outCount = 0;
        for (char32_t c : input) inCount += c == mark;
        for (const auto& cell : cells) outCount += isMarkCell(cell, mark);
        const bool equal = inCount == outCount;
        std::size_t i = 0, j = 0;
        while (input.find(mark, i) != std::u32string::npos) {
            while (j < cells.size() && !isMarkCell(cells[j], mark)) ++j;
            if (j >= cells.size()) break;
            i = input.find(mark, i);
            const bool hasPrev = i > 0 && j > 0;
            const bool hasNext = i + 1 < input.size() && j + 1 < cells.size();
            const bool valid = (hasPrev && cellIs(cells[j - 1], input[i - 1])) ||
                               (hasNext && cellIs(cells[j + 1], input[i + 1]));
            if (!equal && !valid) {
                ++i;
                continue;
            }
            // Any white space of the input counts as a space: a line break
            // after a mark must not glue the next words to it.
            if (hasPrev) {
                if (cells[j - 1] == space && !isWhiteSpace(input[i - 1]))
                    cells[j - 1].clear();
                else if (cells[j - 1] != space && isWhiteSpace(input[i - 1]))
                    cells[j - 1] += U' ';
            }
            if (hasNext) {
                if (cells[j + 1] == space && !isWhiteSpace(input[i + 1]))
                    cells[j + 1].clear();
                else if (cells[j + 1] != space && isWhiteSpace(input[i + 1]))
                    cells[j] += U' ';
            }
            ++i;
            ++j;
        }
    }
    std::u32string joined;
    for (const auto& cell : cells) joined += cell;
    return encodeUtf8(joined);
}

}  // namespace zov::textnorm
