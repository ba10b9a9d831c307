#include "textnorm/grammar/tag_parser.hpp"

#include <utility>

#include "textnorm/grammar/tag_keys.hpp"

namespace zov::textnorm {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

char32_t decodeUtf8At(std::string_view s, std::size_t i, std::size_t& length) {
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    const std::size_t n = s.size();
    const unsigned char b = p[i];
    length = 1;
    if (b < 0x80) return b;
    std::size_t len = 0;
    char32_t cp = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) {
        len = 2;
        cp = b & 0x1F;
    } else if (b >= 0xE0 && b <= 0xEF) {
        len = 3;
        cp = b & 0x0F;
        if (b == 0xE0) lo = 0xA0;
        if (b == 0xED) hi = 0x9F;
    } else if (b >= 0xF0 && b <= 0xF4) {
        len = 4;
        cp = b & 0x07;
        if (b == 0xF0) lo = 0x90;
        if (b == 0xF4) hi = 0x8F;
    } else {
        return 0xFFFD;
    }
    // Maximal valid prefix of the sequence becomes one replacement.
    for (std::size_t k = 1; k < len; ++k) {
        if (i + k >= n) return length = k, 0xFFFD;
        const unsigned char c = p[i + k];
        const unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
        if (c < l || c > h) return length = k, 0xFFFD;
        cp = (cp << 6) | (c & 0x3F);
    }
    length = len;
    return cp;
}

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    for (std::size_t i = 0, len = 0; i < s.size(); i += len) out.push_back(decodeUtf8At(s, i, len));
    return out;
}

std::string encodeUtf8(std::u32string_view chars) {
    std::string out;
    out.reserve(chars.size());
    for (char32_t c : chars) {
        if (c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) c = 0xFFFD;
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else if (c < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (c >> 12)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (c >> 18)));
            out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

std::string sanitizeUtf8(std::string_view bytes) {
    // Valid text, by far the most common, is copied as it is.
    std::size_t i = 0, len = 0;
    while (i < bytes.size() && decodeUtf8At(bytes, i, len) != 0xFFFD) i += len;
    if (i == bytes.size()) return std::string(bytes);
    std::string out(bytes.substr(0, i));
    for (; i < bytes.size(); i += len) {
        const char32_t c = decodeUtf8At(bytes, i, len);
        if (c == 0xFFFD) out += encodeUtf8(std::u32string_view(&c, 1));
        else out.append(bytes, i, len);
    }
    return out;
}

namespace {

bool isKeyChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

TagParser::TagParser(std::string utf8) : bytes_(std::move(utf8)) {}

void TagParser::skipWhite() {
    std::size_t len = 0;
    while (pos_ < bytes_.size() && isWhiteSpace(decodeUtf8At(bytes_, pos_, len))) pos_ += len;
}

std::vector<Field> TagParser::fields() {
    std::vector<Field> out;
    for (Field field; readField(field);) out.push_back(std::move(field));
    return out;
}

bool TagParser::next(Field& field, std::size_t& at) {
    skipWhite();
    at = pos_;
    return readField(field);
}

bool TagParser::readField(Field& field) {
    const std::size_t n = bytes_.size();
    skipWhite();
    if (pos_ >= n || bytes_[pos_] == '}') return false;
    const std::size_t keyStart = pos_;
    while (pos_ < n && isKeyChar(static_cast<unsigned char>(bytes_[pos_]))) ++pos_;
    if (pos_ == keyStart) return false;
    const std::string_view written = std::string_view(bytes_).substr(keyStart, pos_ - keyStart);
    field.key = fullTagKey(written);
    field.value = Val{};
    skipWhite();
    if (field.key == "preserve_order") {
        // In full the flag has a value ("preserve_order: true"); in short, none.
        if (written == field.key) {
            if (pos_ < n && bytes_[pos_] == ':') ++pos_;
            skipWhite();
            while (pos_ < n && isAsciiLetter(static_cast<unsigned char>(bytes_[pos_]))) ++pos_;
        }
        field.value.kind = Val::Kind::flag;
    } else if (pos_ < n && (bytes_[pos_] == ':' || bytes_[pos_] == '"')) {
        // `key: "value" `, or in short `key"value" `.
        if (bytes_[pos_] == ':') {
            ++pos_;
            skipWhite();
        }
        if (pos_ < n && bytes_[pos_] == '"') ++pos_;
        const std::size_t start = pos_;
        std::size_t end = n;
        // The marks are ASCII, and no byte of a longer sequence is ASCII.
        for (; pos_ < n; ++pos_) {
            if (bytes_[pos_] == '"' && (pos_ + 1 == n || bytes_[pos_ + 1] == ' ')) {
                end = pos_++;
                break;
            }
        }
        field.value.kind = Val::Kind::text;
        field.value.text = sanitizeUtf8(std::string_view(bytes_).substr(start, end - start));
    } else {
        // An opening brace, or anything else: a nested block that reads
        // as far as the syntax goes.
        if (pos_ < n && bytes_[pos_] == '{') ++pos_;
        field.value.kind = Val::Kind::block;
        field.value.block = fields();
        skipWhite();
        if (pos_ < n && bytes_[pos_] == '}') ++pos_;
    }
    return true;
}

namespace {

std::vector<std::string> serialiseOrdering(const std::vector<const Field*>& ordering) {
    std::vector<std::string> built{std::string()};
    for (const Field* f : ordering) {
        switch (f->value.kind) {
            case Val::Kind::text:
                for (auto& s : built) s += f->key + ": \"" + f->value.text + "\" ";
                break;
            case Val::Kind::flag:
                for (auto& s : built) s += f->key + ": true ";
                break;
            case Val::Kind::block: {
                const auto inner = permute(f->value.block);
                std::vector<std::string> next;
                next.reserve(built.size() * inner.size());
                for (const auto& s : built)
                    for (const auto& in : inner) next.push_back(s + " " + f->key + " { " + in + " } ");
                built = std::move(next);
                break;
            }
        }
    }
    return built;
}

}  // namespace

std::vector<std::string> permute(const std::vector<Field>& fields) {
    std::vector<const Field*> own;
    own.reserve(fields.size());
    bool preserve = false;
    for (const auto& f : fields) {
        own.push_back(&f);
        if (f.key == "preserve_order") preserve = true;
    }
    if (preserve) return serialiseOrdering(own);
    std::vector<std::string> out;
    for (const auto& ordering : perms(own)) {
        auto part = serialiseOrdering(ordering);
        out.insert(out.end(), std::make_move_iterator(part.begin()), std::make_move_iterator(part.end()));
    }
    return out;
}

}  // namespace zov::textnorm
