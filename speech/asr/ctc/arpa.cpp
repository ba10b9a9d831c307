// Reading ARPA files line by line in 64 KiB chunks, and scoring words.
#include "speech/asr/ctc/arpa.hpp"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

#include "platform/text/text.hpp"
#include "speech/runtime/logger.hpp"

namespace zov::speech {

namespace {

const AppLogger& arpaLogger() {
    static const AppLogger l("ARPALanguageModel");
    return l;
}

// Hands out the file's lines; keeps at most one chunk plus the current line.
class ARPALineReader {
public:
    explicit ARPALineReader(int fd) : fd_(fd) {}
    ~ARPALineReader() { ::close(fd_); }
    ARPALineReader(const ARPALineReader&) = delete;
    ARPALineReader& operator=(const ARPALineReader&) = delete;

    // The next line's bytes without the line feed; none at the end.
    std::optional<std::string> readLine() {
        for (;;) {
            const auto lf = buffer_.find('\n', scanned_);
            if (lf != std::string::npos) {
                std::string line = buffer_.substr(0, lf);
                buffer_.erase(0, lf + 1);
                scanned_ = 0;
                return line;
            }
            scanned_ = buffer_.size();
            if (eof_) {
                if (buffer_.empty()) return std::nullopt;
                std::string line = std::move(buffer_);
                buffer_.clear();
                scanned_ = 0;
                return line;
            }
            fill();
        }
    }

private:
    void fill() {
        const std::size_t old = buffer_.size();
        buffer_.resize(old + chunkSize);
        ssize_t n;
        do {
            n = ::read(fd_, buffer_.data() + old, chunkSize);
        } while (n < 0 && errno == EINTR);
        // A read error ends the file like its end does: what was read is kept.
        if (n <= 0) {
            eof_ = true;
            n = 0;
        }
        buffer_.resize(old + static_cast<std::size_t>(n));
    }

    static constexpr std::size_t chunkSize = 65536;
    int fd_;
    std::string buffer_;
    std::size_t scanned_ = 0;  // bytes of buffer_ known to hold no line feed
    bool eof_ = false;
};

bool isAsciiSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Trims white space and line breaks; the Unicode trim runs only when a
// non-ASCII byte sits at either end.
std::string trimmed(std::string_view s) {
    while (!s.empty() && isAsciiSpace(s.front())) s.remove_prefix(1);
    while (!s.empty() && isAsciiSpace(s.back())) s.remove_suffix(1);
    if (!s.empty() && (static_cast<unsigned char>(s.front()) >= 0x80 || static_cast<unsigned char>(s.back()) >= 0x80))
        return text::trim(s);
    return std::string(s);
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
        const std::size_t start = i;
        while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// The whole field as a decimal number (a leading "+" allowed).
std::optional<float> number(std::string_view field) {
    if (!field.empty() && field.front() == '+') {
        field.remove_prefix(1);
        if (!field.empty() && field.front() == '-') return std::nullopt;
    }
    if (field.empty()) return std::nullopt;
    float value = 0;
    const auto [end, ec] = std::from_chars(field.data(), field.data() + field.size(), value);
    if (end != field.data() + field.size()) return std::nullopt;
    if (ec == std::errc::result_out_of_range) {
        // Values beyond float range read as the nearest infinity or zero.
        const double d = std::strtod(std::string(field).c_str(), nullptr);
        return static_cast<float>(d);
    }
    if (ec != std::errc()) return std::nullopt;
    return value;
}

float backoffOf(const std::vector<std::string_view>& f, std::size_t index) {
    if (f.size() <= index) return 0;
    auto b = number(f[index]);
    return b ? *b * ARPALanguageModel::log10ToNat : 0.0f;
}

}  // namespace

ARPALanguageModel ARPALanguageModel::load(const std::filesystem::path& from) {
    int fd;
    do {
        fd = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) throw ARPAError::cannotOpen(from.string());
    ARPALineReader reader(fd);
    ARPALanguageModel model;
    std::string section;
    while (auto raw = reader.readLine()) {
        if (!text::isValidUtf8(*raw)) {
            // One bad line costs that line only; the rest of the file is still read.
            arpaLogger().warning("Skipping malformed ARPA line: " + text::sanitizeUtf8(trimmed(*raw)));
            continue;
        }
        const std::string line = trimmed(*raw);
        if (line.empty() || line.starts_with("\\data\\")) continue;
        if (line == "\\end\\") break;
        if (line.front() == '\\') {
            section = line;
            continue;
        }
        if (line.starts_with("ngram ")) continue;
        const auto f = fields(line);
        const auto logProb = number(f.front());
        if (!logProb) {
            arpaLogger().warning("Skipping malformed ARPA line: " + line);
            continue;
        }
        if (section == "\\1-grams:" && f.size() >= 2) {
            model.unigrams[std::string(f[1])] = Entry{*logProb * log10ToNat, backoffOf(f, 2)};
        } else if (section == "\\2-grams:" && f.size() >= 3) {
            model.bigrams[std::string(f[1])][std::string(f[2])] = Entry{*logProb * log10ToNat, backoffOf(f, 3)};
        }
    }
    return model;
}

float ARPALanguageModel::score(std::string_view word, const std::optional<std::string>& prev) const {
    const std::string key(word);
    float backoff = 0;
    if (prev) {
        if (auto b = bigrams.find(*prev); b != bigrams.end()) {
            if (auto e = b->second.find(key); e != b->second.end()) return e->second.logProb;
        }
        if (auto u = unigrams.find(*prev); u != unigrams.end()) backoff = u->second.backoff;
    }
    if (auto u = unigrams.find(key); u != unigrams.end()) return backoff + u->second.logProb;
    return backoff + unkLogProb;
}

}  // namespace zov::speech
