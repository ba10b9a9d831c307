// The tag syntax written by the classify grammars (keys in full or in their
// short spelling, tag_keys.hpp), and the serialisations of a token, keys in
// full, that the verbalize grammars read.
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

// Reads the tag syntax straight from its UTF-8 bytes: the syntax's marks are
// ASCII, so only white space needs decoding, and text values come out with
// each invalid sequence replaced by U+FFFD.
class TagParser {
public:
    explicit TagParser(std::string utf8);
    // Top-level fields in input order; reads as far as the syntax goes.
    std::vector<Field> fields();
    // The next top-level field, one at a time, so that a long output is
    // never held as fields all at once; false where fields() would stop.
    // `at` is the byte offset at which the field's key begins.
    bool next(Field& field, std::size_t& at);
    // True when the cursor has reached the end of the input.
    bool atEnd() const { return pos_ >= bytes_.size(); }

private:
    void skipWhite();
    bool readField(Field& field);
    std::string bytes_;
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

// The scalar at byte `at` of `bytes` (which must be before the end) and the
// bytes it takes: an invalid sequence is U+FFFD over its longest valid
// prefix, or over one byte.
char32_t decodeUtf8At(std::string_view bytes, std::size_t at, std::size_t& length);

// UTF-8 with each invalid sequence replaced by U+FFFD, as scalars / as bytes.
std::u32string decodeUtf8(std::string_view bytes);
std::string encodeUtf8(std::u32string_view chars);
std::string sanitizeUtf8(std::string_view bytes);

}  // namespace zov::textnorm
