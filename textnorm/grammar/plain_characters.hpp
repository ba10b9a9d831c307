// Text as phones, word processors and web pages type it, read once as the
// plain characters the grammars are written for: no-break and thin spaces
// as a space, typographic hyphens, minus signs, apostrophes and quotation
// marks as the ASCII
// ones, a dash between numbers as the range dash (a wave as the plain wave), full-width digits and
// signs as ASCII. A map leads from every plain byte back to the writer's
// text, so that what no grammar reads keeps the writer's characters.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zov::textnorm {

// How a language groups a number's digits: the mark a typeset space
// between groups of digits stands for (none: the groups join, where the
// grammars read only the language's own grouping), and whether groups of two
// stand between the first and the last (lakhs and crores).
struct DigitGrouping {
    char mark = ',';
    bool twos = false;
    // Whether a number before the given word is an amount (money or a
    // measure): three full groups and more are one only there ("125 000 000
    // dollars"); elsewhere they are set as telephone numbers are.
    std::function<bool(std::string_view)> amountBefore = {};
    // Whether the grammars read a plain space between digit groups as a
    // telephone number's: three groups and more before an amount's word then
    // group too ("125 000 000 dollars").
    bool plainSpaces = false;
};

class PlainText {
public:
    explicit PlainText(std::string_view writer, DigitGrouping grouping = {});

    // The text the grammars read.
    const std::string& text() const { return text_; }
    // True when some character was read as another.
    bool changed() const { return !from_.empty(); }
    // Where plain byte `at` (or the end, at == text().size()) stands in the
    // writer's text: the start of the character it was read from.
    std::size_t writerAt(std::size_t at) const { return from_.empty() ? at : from_[at]; }
    // The writer's characters for the plain bytes [b, e), both at character
    // boundaries.
    std::string_view writer(std::size_t b, std::size_t e) const {
        return writer_.substr(writerAt(b), writerAt(e) - writerAt(b));
    }
    // Whether the plain character at byte `at` is the writer's own.
    bool kept(std::size_t at) const;
    std::string_view writerText() const { return writer_; }

private:
    std::string_view writer_;
    std::string text_;
    std::vector<std::uint32_t> from_;  // empty when nothing changed
};

}  // namespace zov::textnorm
