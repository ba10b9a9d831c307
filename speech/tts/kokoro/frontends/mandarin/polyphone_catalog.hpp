#pragma once
// The polyphone model's vocabulary, read from "POLYPHONIC_CHARS.txt": its
// characters and labels (bopomofo readings) in the model's order, and which
// labels each character may take.
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/error.hpp"

namespace zov::speech {

class MandarinPolyphoneCatalog {
public:
    // "POLYPHONIC_CHARS.txt parse error: " + detail.
    class LoadError : public zov::Error {
    public:
        enum class Kind { malformed };
        static LoadError malformed(std::string detail);
        Kind kind() const { return Kind::malformed; }
        const std::string& detail() const { return detail_; }

    private:
        LoadError(std::string detail);
        std::string detail_;
    };

    // Throws LoadError at the first malformed line.
    explicit MandarinPolyphoneCatalog(std::string_view text);
    // Reads the file as UTF-8; a read failure is zov::Error.
    static MandarinPolyphoneCatalog load(const std::filesystem::path& fileURL);

    const std::vector<std::string>& chars() const { return chars_; }
    const std::vector<std::string>& labels() const { return labels_; }
    const std::map<std::string, std::vector<int>>& candidatesByChar() const { return candidatesByChar_; }
    const std::map<std::string, int>& charIndex() const { return charIndex_; }

    std::optional<std::vector<int>> candidates(const std::string& character) const;
    std::optional<std::string> bopomofo(std::int64_t label) const;
    std::optional<std::string> bopomofoDigitForm(std::int64_t label) const;

    // The reading with its tone as a final digit: the marks ˊ ˇ ˋ ˙ become
    // 2 3 4 5, a final digit 1-5 stays, anything else gains "1".
    static std::string toneDigitForm(std::string_view reading);

private:
    std::vector<std::string> chars_;
    std::vector<std::string> labels_;
    std::map<std::string, std::vector<int>> candidatesByChar_;
    std::map<std::string, int> charIndex_;
};

}  // namespace zov::speech
