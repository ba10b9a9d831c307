#include "speech/tts/kokoro/frontends/mandarin/polyphone_catalog.hpp"

#include <algorithm>

#include "platform/text/text.hpp"
#include "speech/tts/kokoro/frontends/mandarin/characters.hpp"

namespace zov::speech {

using mandarin::characters;

MandarinPolyphoneCatalog::LoadError::LoadError(std::string detail)
    : zov::Error("POLYPHONIC_CHARS.txt parse error: " + detail), detail_(std::move(detail)) {}

MandarinPolyphoneCatalog::LoadError MandarinPolyphoneCatalog::LoadError::malformed(std::string detail) {
    return LoadError(std::move(detail));
}

MandarinPolyphoneCatalog::MandarinPolyphoneCatalog(std::string_view text) {
    std::vector<std::string> seenChars;
    std::map<std::string, std::vector<std::string>> readings;
    std::vector<std::string> labelSet;
    std::size_t p = 0;
    while (p < text.size()) {
        const std::size_t end = std::min(text.find_first_of("\r\n", p), text.size());
        const std::string line = mandarin::trimHorizontal(text.substr(p, end - p));
        p = end + 1;
        if (line.empty() || line[0] == '#') continue;
        const std::size_t sep = line.find_first_of("\t ");
        if (sep == std::string::npos)
            throw LoadError::malformed("expected '<hanzi><sep><bopomofo>', got '" + line + "'");
        const std::string column1 = line.substr(0, sep);
        const std::string column2 = mandarin::trimHorizontal(std::string_view(line).substr(sep + 1));
        if (characters(column1).size() != 1)
            throw LoadError::malformed("expected single hanzi in column 1, got '" + column1 + "'");
        auto [it, fresh] = readings.try_emplace(column1);
        if (fresh) seenChars.push_back(column1);
        it->second.push_back(column2);
        labelSet.push_back(column2);
    }
    // Byte order of UTF-8 is scalar order, and a prefix sorts first.
    std::sort(labelSet.begin(), labelSet.end());
    labelSet.erase(std::unique(labelSet.begin(), labelSet.end()), labelSet.end());
    labels_ = std::move(labelSet);
    for (const auto& [c, list] : readings) {
        std::vector<int> indexes;
        for (const std::string& r : list) {
            const int index = static_cast<int>(std::lower_bound(labels_.begin(), labels_.end(), r) - labels_.begin());
            if (std::find(indexes.begin(), indexes.end(), index) == indexes.end()) indexes.push_back(index);
        }
        candidatesByChar_[c] = std::move(indexes);
    }
    chars_ = std::move(seenChars);
    std::sort(chars_.begin(), chars_.end());
    for (std::size_t i = 0; i < chars_.size(); ++i) charIndex_[chars_[i]] = static_cast<int>(i);
}

MandarinPolyphoneCatalog MandarinPolyphoneCatalog::load(const std::filesystem::path& fileURL) {
    const std::string data = mandarin::readWholeFile(fileURL);
    if (!text::isValidUtf8(data))
        throw zov::Error("The file \"" + fileURL.filename().string() + "\" couldn't be read as UTF-8 text.");
    return MandarinPolyphoneCatalog(data);
}

std::optional<std::vector<int>> MandarinPolyphoneCatalog::candidates(const std::string& character) const {
    const auto it = candidatesByChar_.find(character);
    if (it == candidatesByChar_.end()) return std::nullopt;
    return it->second;
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofo(std::int64_t label) const {
    if (label < 0 || label >= static_cast<std::int64_t>(labels_.size())) return std::nullopt;
    return labels_[static_cast<std::size_t>(label)];
}

std::optional<std::string> MandarinPolyphoneCatalog::bopomofoDigitForm(std::int64_t label) const {
    const auto b = bopomofo(label);
    if (!b) return std::nullopt;
    return toneDigitForm(*b);
}

std::string MandarinPolyphoneCatalog::toneDigitForm(std::string_view reading) {
    const auto chars = characters(reading);
    if (chars.empty()) return std::string(reading);
    const std::string& last = chars.back();
    const std::string body(reading.substr(0, reading.size() - last.size()));
    if (last.size() == 1 && last[0] >= '1' && last[0] <= '5') return std::string(reading);
    if (last == "ˊ") return body + "2";
    if (last == "ˇ") return body + "3";
    if (last == "ˋ") return body + "4";
    if (last == "˙") return body + "5";
    return std::string(reading) + "1";
}

}  // namespace zov::speech
