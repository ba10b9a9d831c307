#include "textnorm/grammar/tag_parser.hpp"

namespace zov::textnorm {

bool isWhiteSpace(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

std::u32string decodeUtf8(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    const auto* p = reinterpret_cast<const unsigned char*>(s.data());
    std::size_t n = s.size(), i = 0;
    while (i < n) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out.push_back(b);
            ++i;
            continue;
        }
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
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        // Maximal valid prefix of the sequence becomes one replacement.
        std::size_t k = 1;
        bool ok = true;
        for (; k < len; ++k) {
            if (i + k >= n) {
                ok = false;
                break;
            }
            unsigned char c = p[i + k];
            unsigned char l = k == 1 ? lo : 0x80, h = k == 1 ? hi : 0xBF;
            if (c < l || c > h) {
                ok = false;
                break;
            }
            cp = (cp << 6) | (c & 0x3F);
        }
        if (ok) {
            out.push_back(cp);
            i += len;
        } else {
            out.push_back(0xFFFD);
            i += k;
        }
    }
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

std::string sanitizeUtf8(std::string_view bytes) { return encodeUtf8(decodeUtf8(bytes)); }

namespace {

bool isKeyChar(char32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}
bool isAsciiLetter(char32_t c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

TagParser::TagParser(std::string_view utf8) : chars_(decodeUtf8(utf8)) {}

void TagParser::skipWhite() {
    while (pos_ < chars_.size() && isWhiteSpace(chars_[pos_])) ++pos_;
}

std::vector<Field> TagParser::fields() {
    std::vector<Field> out;
    const std::size_t n = chars_.size();
    for (;;) {
        skipWhite();
        if (pos_ >= n || chars_[pos_] == U'}') return out;
        std::size_t keyStart = pos_;
        while (pos_ < n && isKeyChar(chars_[pos_])) ++pos_;
        if (pos_ == keyStart) return out;
        Field field;
        field.key = encodeUtf8(std::u32string_view(chars_).substr(keyStart, pos_ - keyStart));
        skipWhite();
        if (field.key == "preserve_order") {
            if (pos_ < n && chars_[pos_] == U':') ++pos_;
            skipWhite();
            while (pos_ < n && isAsciiLetter(chars_[pos_])) ++pos_;
            field.value.kind = Val::Kind::flag;
        } else if (pos_ < n && chars_[pos_] == U':') {
            ++pos_;
            skipWhite();
            if (pos_ < n && chars_[pos_] == U'"') ++pos_;
            std::size_t start = pos_;
            std::size_t end = n;
            while (pos_ < n) {
                if (chars_[pos_] == U'"' && (pos_ + 1 == n || chars_[pos_ + 1] == U' ')) {
                    end = pos_;
                    ++pos_;
                    break;
                }
                ++pos_;
            }
            if (end == n) end = pos_;
            field.value.kind = Val::Kind::text;
            field.value.text = encodeUtf8(std::u32string_view(chars_).substr(start, end - start));
        } else {
            // An opening brace, or anything else: a nested block that reads
            // as far as the syntax goes.
            if (pos_ < n && chars_[pos_] == U'{') ++pos_;
            field.value.kind = Val::Kind::block;
            field.value.block = fields();
            skipWhite();
            if (pos_ < n && chars_[pos_] == U'}') ++pos_;
        }
        out.push_back(std::move(field));
    }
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
