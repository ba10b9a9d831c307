#include "textnorm/tn/en/tn.hpp"

#include <unordered_set>

namespace zov::textnorm::tn::en::electronic {

namespace {

using WordSet = std::unordered_set<std::string_view>;

const WordSet& PROTOCOL_UPPER() {
    static const WordSet s{"http", "https", "www", "ftp"};
    return s;
}
const WordSet& GTLD() {
    static const WordSet s{"com", "org", "net", "edu", "gov", "mil", "int", "info", "biz", "io"};
    return s;
}
const WordSet& CCTLD() {
    static const WordSet s{"de", "fr", "it", "sm", "uk", "us", "ca", "au", "jp", "cn", "ru", "es",
                           "nl", "se", "no", "fi", "dk", "pl", "br", "in", "mx", "kr", "ch", "at",
                           "be", "pt", "gr", "ie", "cz", "hu", "ro", "tr", "za", "nz", "sg", "hk"};
    return s;
}
const WordSet& BRAND() {
    static const WordSet s{"nvidia", "cuda", "dgx", "rtx", "basepod"};
    return s;
}
const WordSet& EXT_UPPER() {
    static const WordSet s{"html", "htm", "xml", "css", "json", "php", "asp", "sql"};
    return s;
}
const WordSet& WORDS() {
    static const WordSet s{"drive", "sim",   "early",      "access",   "program", "rtx",    "developer", "basepod",
                           "cuda",  "cv",    "enterprise", "services", "nvidia",  "dgx",    "pro",       "help"};
    return s;
}

const char* const kDigitWords[] = {"zero", "one", "two", "three", "four", "five", "six", "seven", "eight", "nine"};

std::string_view symbolWord(char c) {
    switch (c) {
        case '&': return "ampersand";
        case '+': return "plus";
        case '-': return "dash";
        case '_': return "underscore";
        case '~': return "tilde";
        default: return {};
    }
}

bool contains(const WordSet& s, const std::string& w) { return s.count(w) > 0; }

std::string case_word(std::string_view run, bool spelled, bool last) {
    std::string w = asciiLower(run);
    if (spelled && !last) {
        std::vector<std::string> pieces;
        std::size_t i = 0;
        bool covered = true;
        while (i < w.size()) {
            std::size_t best = 0;
            for (std::size_t len = w.size() - i; len > 0; --len) {
                if (WORDS().count(std::string_view(w).substr(i, len))) {
                    best = len;
                    break;
                }
            }
            if (best == 0) {
                covered = false;
                break;
            }
            pieces.push_back(w.substr(i, best));
            i += best;
        }
        if (covered && pieces.size() >= 2) {
            for (auto& p : pieces)
                if (contains(BRAND(), p)) p = asciiUpper(p);
            return join(pieces, " ");
        }
    }
    if (w == "jpg") return "jpeg";
    if (contains(PROTOCOL_UPPER(), w)) return asciiUpper(w);
    if (spelled && contains(BRAND(), w)) return asciiUpper(w);
    if (contains(CCTLD(), w)) return (!spelled && !last) ? w : asciiUpper(w);
    if (last && contains(GTLD(), w)) return w;
    if (last && spelled) return asciiUpper(w);
    return w;
}

std::string render_label(std::string_view label, bool spelled, bool last) {
    if (label.empty()) return std::string();
    if (allAsciiLetters(label)) return case_word(label, spelled, last);
    std::vector<std::string> tokens;
    std::string run;
    auto flush = [&] {
        if (!run.empty()) tokens.push_back(case_word(run, spelled, false)), run.clear();
    };
    for (char c : label) {
        if (isAsciiLetter(c)) {
            run += c;
            continue;
        }
        flush();
        if (isAsciiDigit(c)) tokens.emplace_back(kDigitWords[c - '0']);
        else if (auto s = symbolWord(c); !s.empty()) tokens.emplace_back(s);
    }
    flush();
    return join(tokens, " ");
}

std::string render_remainder(std::string_view text, bool spelled) {
    std::vector<std::string> tokens;
    std::string pending;
    auto emit = [&] {
        if (!pending.empty()) {
            std::string r = render_label(pending, spelled, false);
            if (!r.empty()) tokens.push_back(r);
            pending.clear();
        }
    };
    for (char c : text) {
        if (c == '.') emit(), tokens.emplace_back("dot");
        else if (c == '/') emit(), tokens.emplace_back("slash");
        else if (c == ':') emit(), tokens.emplace_back("colon");
        else pending += c;
    }
    emit();
    if (tokens.size() >= 2 && tokens[tokens.size() - 2] == "dot" && contains(EXT_UPPER(), asciiLower(tokens.back())))
        tokens.back() = asciiUpper(tokens.back());
    return join(tokens, " ");
}

std::string render_domain_path(std::string_view text, bool spelled) {
    std::size_t slash = text.find('/');
    std::string_view host = text.substr(0, slash);
    auto labels = splitOn(host, ".");
    std::vector<std::string> parts;
    for (std::size_t i = 0; i < labels.size(); ++i) parts.push_back(render_label(labels[i], spelled, i + 1 == labels.size()));
    std::string out = join(parts, " dot ");
    if (slash != std::string_view::npos) out += " slash " + render_remainder(text.substr(slash + 1), spelled);
    return out;
}

bool is_bare_domain(std::string_view text) {
    auto labels = splitOn(text.substr(0, text.find('/')), ".");
    if (labels.size() < 2) return false;
    for (const auto& l : labels)
        if (l.empty()) return false;
    const std::string& last = labels.back();
    if (last.size() < 2 || last.size() > 4 || !allAsciiLetters(last)) return false;
    for (std::size_t i = 0; i + 1 < labels.size(); ++i)
        for (char c : labels[i])
            if (isAsciiLetter(c)) return true;
    return false;
}

Tag parse_email(std::string_view t) {
    std::size_t at = t.find('@');
    if (at == std::string_view::npos || at == 0 || at + 1 >= t.size()) return std::nullopt;
    if (t.find('@', at + 1) != std::string_view::npos) return std::nullopt;
    std::vector<std::string> user;
    for (const auto& piece : splitOn(t.substr(0, at), ".")) user.push_back(render_label(piece, true, false));
    return join(user, " dot ") + " at " + render_domain_path(t.substr(at + 1), true);
}

}  // namespace

Tag parse(std::string_view span) {
    std::string t = trim(span);
    if (t.empty()) return std::nullopt;
    char first = t.front(), last = t.back();
    if (!(isAsciiLetter(first) || isAsciiDigit(first))) return std::nullopt;
    if (!(isAsciiLetter(last) || isAsciiDigit(last) || last == '/')) return std::nullopt;
    if (zov::textnorm::contains(t, "/") && !zov::textnorm::contains(t, ".") && !zov::textnorm::contains(t, "@") &&
        asciiLower(t) != "and/or") {
        auto pieces = splitOn(t, "/");
        bool ok = pieces.size() >= 2;
        for (const auto& p : pieces) ok = ok && allAsciiLetters(p);
        if (ok) {
            for (auto& p : pieces) p = asciiLower(p);
            return join(pieces, " slash ");
        }
    }
    if (hasWhitespace(t)) return std::nullopt;
    {
        auto pieces = splitOn(t, ".");
        bool ip = pieces.size() == 4;
        for (const auto& p : pieces) ip = ip && p.size() >= 1 && p.size() <= 3 && allAsciiDigits(p);
        if (ip) {
            std::vector<std::string> spoken;
            for (const auto& p : pieces) spoken.push_back(spell_digits(p));
            return join(spoken, " dot ");
        }
    }
    if (zov::textnorm::contains(t, "@")) return parse_email(t);
    std::string lt = asciiLower(t);
    struct Scheme {
        std::string_view prefix;
        std::string_view word;
        std::size_t restFrom;
    };
    static const Scheme schemes[] = {{"https:", "HTTPS", 5}, {"http:", "HTTP", 4}, {"ftp:", "FTP", 3}, {"file:", "file", 4}};
    for (const auto& s : schemes)
        if (startsWith(lt, s.prefix)) return std::string(s.word) + " " + render_remainder(std::string_view(t).substr(s.restFrom), true);
    if (startsWith(lt, "www.")) return render_remainder(t, true);
    if (is_bare_domain(t)) return render_domain_path(t, false);
    return std::nullopt;
}

}  // namespace zov::textnorm::tn::en::electronic
