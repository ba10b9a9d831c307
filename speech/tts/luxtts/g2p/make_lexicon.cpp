// Build-time tool: turns the CMU pronouncing dictionary (ARPAbet, one
// "word PHONES" a line) into the LuxTTS lexicon: "word<TAB>ipa" lines,
// compressed as one raw DEFLATE stream. Only the plain ("mid") form is
// written; alternative pronunciations ("word(2)") are left out.
//
// The dictionary carries no stress, so stress is ours: a primary mark before
// the first vowel other than the reduced "AH" (before the first vowel when
// every vowel is "AH"), and none at all on a few short function words.
#include <zlib.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

const std::map<std::string, std::string>& vowels() {
    static const std::map<std::string, std::string> m = {
        {"AA", "\u0251"}, {"AE", "\u00E6"}, {"AH", "\u0259"}, {"AO", "\u0254"}, {"AW", "a\u028A"},
        {"AY", "a\u026A"}, {"EH", "\u025B"}, {"ER", "\u025A"}, {"EY", "e\u026A"}, {"IH", "\u026A"},
        {"IY", "i"}, {"OW", "o\u028A"}, {"OY", "\u0254\u026A"}, {"UH", "\u028A"}, {"UW", "u"}};
    return m;
}

const std::map<std::string, std::string>& consonants() {
    static const std::map<std::string, std::string> m = {
        {"B", "b"}, {"CH", "t\u0283"}, {"D", "d"}, {"DH", "\u00F0"}, {"F", "f"}, {"G", "\u0261"},
        {"HH", "h"}, {"JH", "d\u0292"}, {"K", "k"}, {"L", "l"}, {"M", "m"}, {"N", "n"},
        {"NG", "\u014B"}, {"P", "p"}, {"R", "\u0279"}, {"S", "s"}, {"SH", "\u0283"}, {"T", "t"},
        {"TH", "\u03B8"}, {"V", "v"}, {"W", "w"}, {"Y", "j"}, {"Z", "z"}, {"ZH", "\u0292"}};
    return m;
}

const std::set<std::string> kUnstressed = {"a", "an", "the", "of", "to", "from", "was", "what", "us", "but",
                                           "does", "some", "but", "at", "for", "or", "nor", "as", "than"};

// IPA of one pronunciation; empty when a phone is unknown.
std::string ipa(const std::string& word, const std::vector<std::string>& phones) {
    int stressAt = -1, firstVowel = -1;
    for (int i = 0; i < int(phones.size()); ++i) {
        std::string p = phones[std::size_t(i)];
        while (!p.empty() && std::isdigit(static_cast<unsigned char>(p.back()))) p.pop_back();
        if (!vowels().count(p)) continue;
        if (firstVowel < 0) firstVowel = i;
        if (stressAt < 0 && p != "AH") stressAt = i;
    }
    if (stressAt < 0) stressAt = firstVowel;
    if (kUnstressed.count(word)) stressAt = -1;
    std::string out;
    for (int i = 0; i < int(phones.size()); ++i) {
        std::string p = phones[std::size_t(i)];
        while (!p.empty() && std::isdigit(static_cast<unsigned char>(p.back()))) p.pop_back();
        if (const auto v = vowels().find(p); v != vowels().end()) {
            if (i == stressAt) out += "\u02C8";
            out += (p == "AH" && i == stressAt) ? "\u028C" : v->second;
        } else if (const auto c = consonants().find(p); c != consonants().end()) {
            out += c->second;
        } else {
            return "";
        }
    }
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: make_lexicon <dictionary> <output.zz>\n";
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::cerr << "cannot read " << argv[1] << "\n";
        return 1;
    }
    std::string table, line;
    while (std::getline(in, line)) {
        if (const auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream fields(line);
        std::string word, phone;
        if (!(fields >> word) || word.find('(') != std::string::npos) continue;
        std::vector<std::string> phones;
        while (fields >> phone) phones.push_back(phone);
        const std::string pron = ipa(word, phones);
        if (!pron.empty()) table += word + "\t" + pron + "\n";
    }
    std::vector<unsigned char> out(compressBound(uLong(table.size())) + 1024);
    z_stream zs{};
    if (deflateInit2(&zs, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY) != Z_OK) return 1;
    zs.next_in = reinterpret_cast<Bytef*>(table.data());
    zs.avail_in = uInt(table.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    const int status = deflate(&zs, Z_FINISH);
    deflateEnd(&zs);
    if (status != Z_STREAM_END) return 1;
    std::ofstream(argv[2], std::ios::binary).write(reinterpret_cast<const char*>(out.data()),
                                                   std::streamsize(zs.total_out));
    return 0;
}
