#include "computer/core/dictation_log.hpp"

#include "platform/base/util.hpp"
#include "platform/dispatch/queues.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <ctime>
#include <cstdio>

namespace zov::computer {

namespace {

platform::dispatch::SerialQueue& queue() {
    static auto* q = new platform::dispatch::SerialQueue("dictation-log");
    return *q;
}

std::string stamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
    std::tm local{};
    localtime_r(&t, &local);
    char out[16];
    std::snprintf(out, sizeof out, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                  static_cast<int>(ms));
    return out;
}

void rotateIfNeeded(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec || size <= DictationLog::kRotateAbove) return;
    auto older = file;
    older += ".1";
    std::filesystem::remove(older, ec);
    std::filesystem::rename(file, older, ec);
}

// Appends; a log that exists but cannot be opened is left as it is (never
// replaced by a file holding only this line).
void append(const std::filesystem::path& file, const std::string& line) {
    const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) return;
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t n = ::write(fd, line.data() + done, line.size() - done);
        if (n <= 0) break;
        done += static_cast<std::size_t>(n);
    }
    ::close(fd);
}

}  // namespace

const std::filesystem::path& DictationLog::fileURL() {
    static const std::filesystem::path file = [] {
        const auto folder = std::filesystem::path(envString("HOME").value_or("/")) / "Library/Logs/Zov";
        std::error_code ec;
        std::filesystem::create_directories(folder, ec);
        return folder / "dictation.log";
    }();
    return file;
}

void DictationLog::write(const std::string& text) {
    static const platform::log::Logger system("company.halvern.zov.computer", "dictation");
    system.write(platform::log::LogType::defaultType, "[dictation] " + text);
    std::string line = stamp() + "  " + text + "\n";
    const auto& file = fileURL();
    queue().async([line = std::move(line), &file] {
        rotateIfNeeded(file);
        if (!text::isValidUtf8(line)) return;
        append(file, line);
    });
}

std::string DictationLog::formatFields(const std::string& text,
                                       const std::vector<std::pair<std::string, std::string>>& fields) {
    std::string out = text;
    for (const auto& [key, raw] : fields) {
        std::string value;
        for (char c : raw) {
            if (c == '\n')
                value += "\u23CE ";
            else
                value += c;
        }
        auto ranges = text::graphemeRanges(value);
        if (ranges.size() > 400) {
            const std::size_t headEnd = ranges[199].second;
            const std::size_t tailStart = ranges[ranges.size() - 200].first;
            value = value.substr(0, headEnd) + "  \u2026[" + std::to_string(ranges.size() - 400) + " more]\u2026  " +
                    value.substr(tailStart);
        }
        out += "\n    " + key + ": " + value;
    }
    return out;
}

void DictationLog::write(const std::string& text, const std::vector<std::pair<std::string, std::string>>& fields) {
    write(formatFields(text, fields));
}

void DictationLog::flush() {
    queue().sync([] {});
}

}  // namespace zov::computer
