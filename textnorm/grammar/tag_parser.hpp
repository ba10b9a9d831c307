// The tag syntax written by the classify grammars, and the serialisations of
// a token that the verbalize grammars read.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zov::textnorm {

struct Field;

// A field's value: text, a nested block of fields, or the flag preserve_order.
struct Val {
    enum class Kind { text, block, flag };
    Kind kind = Kind::text;
    std::string text;          // UTF-8, for Kind::text
    std::vector<Field> block;  // for Kind::block
};

struct Field {
    std::string key;
    Val value;
};

class TagParser {
public:
    explicit TagParser(std::string_view utf8);
    // Top-level fields in input order; reads as far as the syntax goes.
    std::vector<Field> fields();
    // True when the cursor has reached the end of the input.
    bool atEnd() const { return pos_ >= chars_.size(); }

private:
    void skipWhite();
    std::u32string chars_;
    std::size_t pos_ = 0;
};

// Every serialisation of `fields` to try, in order: the own order only when
// one key is preserve_order, else every ordering from perms.
std::vector<std::string> permute(const std::vector<Field>& fields);

// All orderings of `items`, the list's own order first, then in lexicographic
// order of positions.
template <class T>
std::vector<std::vector<T>> perms(const std::vector<T>& items) {
    if (items.size() < 2) return {items};
    std::vector<std::vector<T>> out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        std::vector<T> rest;
        rest.reserve(items.size() - 1);
        for (std::size_t k = 0; k < items.size(); ++k)
            if (k != i) rest.push_back(items[k]);
        for (auto& tail : perms(rest)) {
            std::vector<T> one;
            one.reserve(items.size());
            one.push_back(items[i]);
            one.insert(one.end(), tail.begin(), tail.end());
            out.push_back(std::move(one));
        }
    }
    return out;
}

// Unicode White_Space.
bool isWhiteSpace(char32_t c);

// UTF-8 with each invalid sequence replaced by U+FFFD, as scalars / as bytes.
std::u32string decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u32string_view chars);
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace zov::textnorm
