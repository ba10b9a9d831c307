#include <algorithm>
#include <cstring>
#include <memory>

#include "platform/media/audio_file.hpp"
#include "tests/fuzz/drivers/bytes.hpp"
#include "tests/fuzz/drivers/drivers.hpp"

namespace zov::fuzz {
namespace {

class MemorySource : public platform::media::ByteSource {
public:
    explicit MemorySource(std::string_view b) : b_(b) {}
    std::size_t read(std::uint8_t* data, std::size_t size) override {
        const std::size_t n = std::min(size, b_.size() - pos_);
        if (n > 0) std::memcpy(data, b_.data() + pos_, n);
        pos_ += n;
        return n;
    }
    bool seek(std::int64_t position) override {
        if (position < 0 || static_cast<std::uint64_t>(position) > b_.size()) return false;
        pos_ = static_cast<std::size_t>(position);
        return true;
    }
    std::int64_t size() override { return static_cast<std::int64_t>(b_.size()); }

private:
    std::string_view b_;
    std::size_t pos_ = 0;
};

}  // namespace

int audioFile(const std::uint8_t* data, std::size_t size) {
    try {
        platform::media::AudioFile file(std::make_unique<MemorySource>(asText(data, size)), "fuzz.wav");
        auto buffer = platform::media::PCMBuffer::make(file.processingFormat(), 4096);
        if (!buffer) return 0;
        // Bounded: a header may promise more than the bytes hold.
        for (int i = 0; i < 256 && file.read(*buffer, 4096) > 0; ++i) {
        }
    } catch (const std::exception&) {
    }
    return 0;
}

}  // namespace zov::fuzz
