#include "speech/audio/sample_source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <functional>
#include <mutex>

#include "platform/base/util.hpp"

namespace zov::speech {

namespace media = platform::media;

namespace {

// Clamps a copy request; returns the (offset, count) to copy, count 0 for none.
std::pair<std::int64_t, std::int64_t> clampRequest(std::int64_t total, std::int64_t offset, std::int64_t count) {
    if (count <= 0 || total <= 0 || offset >= total) return {0, 0};
    offset = std::max<std::int64_t>(offset, 0);
    return {offset, std::min(count, total - offset)};
}

std::string describe(const std::exception& e) { return e.what(); }

}  // namespace

void ArrayAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    auto [from, n] = clampRequest(sampleCount(), offset, count);
    if (n > 0) std::memcpy(destination, samples.data() + from, static_cast<std::size_t>(n) * sizeof(float));
}

// ---------------------------------------------------------------- bytes

struct MappedBytes::Storage {
    std::vector<std::uint8_t> memory;
    int fd = -1;
    std::int64_t size = 0;
    ~Storage() {
        if (fd >= 0) ::close(fd);
    }
};

MappedBytes MappedBytes::fromMemory(std::vector<std::uint8_t> bytes) {
    auto s = std::make_shared<Storage>();
    s->size = static_cast<std::int64_t>(bytes.size());
    s->memory = std::move(bytes);
    MappedBytes m;
    m.storage_ = std::move(s);
    return m;
}

MappedBytes MappedBytes::fromFile(const std::filesystem::path& path) {
    auto s = std::make_shared<Storage>();
    s->fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (s->fd < 0)
        throw zov::Error("The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be opened: " +
                         std::strerror(errno));
    struct stat st {};
    if (::fstat(s->fd, &st) != 0) throw zov::Error("Cannot read the size of " + path.string() + ": " + std::strerror(errno));
    if (!S_ISREG(st.st_mode)) throw zov::Error("The file \u201c" + path.filename().string() + "\u201d is not a regular file");
    s->size = st.st_size;
    MappedBytes m;
    m.storage_ = std::move(s);
    return m;
}

std::int64_t MappedBytes::size() const { return storage_ ? storage_->size : 0; }

std::size_t MappedBytes::read(std::int64_t offset, std::size_t count, void* destination) const {
    if (!storage_ || offset < 0 || offset >= storage_->size) return 0;
    count = static_cast<std::size_t>(std::min<std::int64_t>(static_cast<std::int64_t>(count), storage_->size - offset));
    auto* out = static_cast<std::uint8_t*>(destination);
    if (storage_->fd < 0) {
        std::memcpy(out, storage_->memory.data() + offset, count);
        return count;
    }
    std::size_t done = 0;
    while (done < count) {
        ssize_t n = ::pread(storage_->fd, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;  // shrunk or unreadable: the rest reads as zeros
        done += static_cast<std::size_t>(n);
    }
    if (done < count) std::memset(out + done, 0, count - done);
    return count;
}

// ---------------------------------------------------------------- WAV layout

namespace {

using ByteAt = std::function<std::size_t(std::int64_t offset, std::size_t count, std::uint8_t* out)>;

std::optional<PcmWavLayout> parseLayout(std::int64_t length, const ByteAt& readAt, std::int64_t rate) {
    auto tag = [&](std::int64_t at) -> std::string {
        if (at < 0 || at + 4 > length) return {};
        std::uint8_t b[4];
        readAt(at, 4, b);
        std::string t;
        for (std::uint8_t c : b) {
            // Only ASCII matters for the comparisons; anything else is replaced.
            t += c < 0x80 ? static_cast<char>(c) : '?';
        }
        return t;
    };
    auto u16 = [&](std::int64_t at) -> std::uint32_t {
        std::uint8_t b[2] = {0, 0};
        readAt(at, 2, b);
        return b[0] | (std::uint32_t(b[1]) << 8);
    };
    auto u32 = [&](std::int64_t at) -> std::uint32_t {
        std::uint8_t b[4] = {0, 0, 0, 0};
        readAt(at, 4, b);
        return b[0] | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) | (std::uint32_t(b[3]) << 24);
    };
    if (length < 12) return std::nullopt;
    if (tag(0) != "RIFF" || tag(8) != "WAVE") return std::nullopt;
    if (length < 20) return std::nullopt;
    std::int64_t q = 12;
    bool acceptable = false;
    bool sawFormat = false;
    for (;;) {
        // The header itself must lie inside the data.
        if (q + 8 > length) return std::nullopt;
        const std::string t = tag(q);
        const std::int64_t s = u32(q + 4);
        const std::int64_t p = q + 8;
        if (t == "fmt ") {
            if (p + 16 > length) return std::nullopt;
            std::uint32_t code = u16(p);
            const std::uint32_t channels = u16(p + 2);
            const std::uint32_t sampleRate = u32(p + 4);
            const std::uint32_t bits = u16(p + 14);
            if (code == 0xFFFE && s >= 40 && p + 26 <= length) code = u16(p + 24);
            acceptable = code == 1 && channels == 1 && static_cast<std::int64_t>(sampleRate) == rate && bits == 16;
            sawFormat = true;
        } else if (t == "data") {
            if (!sawFormat || !acceptable) return std::nullopt;
            return PcmWavLayout{p, std::min(length - p, s) / 2};
        }
        q = p + s + (s % 2);
        if (q + 8 > length) return std::nullopt;
    }
}

}  // namespace

std::optional<PcmWavLayout> PcmWavLayout::parse(std::span<const std::uint8_t> data, std::int64_t sampleRate) {
    ByteAt at = [&](std::int64_t offset, std::size_t count, std::uint8_t* out) -> std::size_t {
        if (offset < 0 || offset >= static_cast<std::int64_t>(data.size())) return 0;
        count = std::min<std::size_t>(count, data.size() - static_cast<std::size_t>(offset));
        std::memcpy(out, data.data() + offset, count);
        return count;
    };
    return parseLayout(static_cast<std::int64_t>(data.size()), at, sampleRate);
}

std::optional<PcmWavLayout> PcmWavLayout::parse(const MappedBytes& data, std::int64_t sampleRate) {
    ByteAt at = [&](std::int64_t offset, std::size_t count, std::uint8_t* out) {
        return data.read(offset, count, out);
    };
    return parseLayout(data.size(), at, sampleRate);
}

// ---------------------------------------------------------------- disk-backed source

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(MappedBytes mappedData, std::filesystem::path fileURL)
    : mappedData_(std::move(mappedData)), encoding_(Float32{}), temporaryFileURL_(std::move(fileURL)) {
    sampleCount_ = mappedData_.size() / 4;
}

DiskBackedAudioSampleSource::DiskBackedAudioSampleSource(MappedBytes mappedData, Encoding encoding,
                                                         std::optional<std::filesystem::path> temporaryFileURL,
                                                         std::int64_t sampleCount)
    : mappedData_(std::move(mappedData)), encoding_(encoding), temporaryFileURL_(std::move(temporaryFileURL)),
      sampleCount_(sampleCount) {}

void DiskBackedAudioSampleSource::copySamples(float* destination, std::int64_t offset, std::int64_t count) const {
    auto [from, n] = clampRequest(sampleCount_, offset, count);
    if (n <= 0) return;
    if (std::holds_alternative<Float32>(encoding_)) {
        mappedData_.read(from * 4, static_cast<std::size_t>(n) * 4, destination);
        return;
    }
    const std::int64_t base = std::get<Pcm16>(encoding_).dataOffset;
    constexpr std::int64_t kBlock = 8192;
    std::int16_t block[kBlock];
    for (std::int64_t done = 0; done < n;) {
        const std::int64_t m = std::min(kBlock, n - done);
        std::size_t got = mappedData_.read(base + 2 * (from + done), static_cast<std::size_t>(m) * 2, block);
        const std::int64_t have = static_cast<std::int64_t>(got / 2);
        for (std::int64_t i = 0; i < m; ++i)
            destination[done + i] = i < have ? static_cast<float>(block[i]) * (1.0f / 32768.0f) : 0.0f;
        done += m;
    }
}

void DiskBackedAudioSampleSource::cleanup() const {
    if (!temporaryFileURL_) return;
    std::error_code ec;
    std::filesystem::remove(*temporaryFileURL_, ec);
}

// ---------------------------------------------------------------- factory

AudioSourceFactory::AudioSourceFactory() : logger_("AudioSourceFactory") {}

std::filesystem::path AudioSourceFactory::makeTemporaryURL() {
    std::error_code ec;
    auto dir = std::filesystem::temp_directory_path(ec);
    if (ec) dir = "/tmp";
    return dir / ("pexlaaudio-streaming-" + uuidString() + ".raw");
}

AudioSourceError AudioSourceFactory::failedToAllocateBuffer(const std::string& name, std::int64_t requestedFrames) {
    std::string lower = name;
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    return AudioSourceError::processingFailed("Failed to allocate " + lower + " buffer (" +
                                              std::to_string(requestedFrames) + " frames)");
}

namespace {

void writeAll(int fd, const void* data, std::size_t size) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        ssize_t n = ::write(fd, p, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw zov::Error(std::string("The file couldn\u2019t be written: ") + std::strerror(errno));
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

}  // namespace

std::int64_t AudioSourceFactory::streamConvert(media::AudioFile& audioFile, media::Converter& converter,
                                               int handle) const {
    constexpr std::uint32_t kInputFrames = 16384;
    auto input = media::PCMBuffer::make(audioFile.processingFormat(), kInputFrames);
    if (!input) throw failedToAllocateBuffer("Input", kInputFrames);
    const double c = std::ceil(converter.outputFormat().sampleRate * kInputFrames /
                               audioFile.processingFormat().sampleRate);
    const double frames = std::max(c, 1024.0);
    std::optional<media::PCMBuffer> output;
    if (frames < 1e9) output = media::PCMBuffer::make(converter.outputFormat(), static_cast<std::uint32_t>(frames));
    if (!output) throw failedToAllocateBuffer("Output", static_cast<std::int64_t>(c));

    std::mutex exhaustedLock, errorLock;
    bool exhausted = false;
    std::exception_ptr pending;
    media::Converter::InputBlock block = [&](std::uint32_t wanted, media::ConverterInputStatus& status)
        -> const media::PCMBuffer* {
        {
            std::lock_guard g(exhaustedLock);
            if (exhausted) {
                status = media::ConverterInputStatus::endOfStream;
                return nullptr;
            }
        }
        const std::uint32_t k = std::min(std::max<std::uint32_t>(wanted, 1), kInputFrames);
        try {
            audioFile.read(*input, k);
        } catch (...) {
            std::lock_guard g(errorLock);
            pending = std::current_exception();
            input->setFrameLength(0);
        }
        if (input->frameLength() > 0) {
            status = media::ConverterInputStatus::haveData;
            return &*input;
        }
        std::lock_guard g(exhaustedLock);
        exhausted = true;
        status = media::ConverterInputStatus::endOfStream;
        return nullptr;
    };

    std::int64_t total = 0;
    for (;;) {
        output->setFrameLength(0);
        std::exception_ptr error;
        auto status = converter.convert(*output, error, block);
        if (status == media::ConverterOutputStatus::error) {
            std::string text = "Unknown error";
            try {
                if (error) std::rethrow_exception(error);
            } catch (const std::exception& e) {
                text = e.what();
            }
            throw AudioSourceError::processingFailed("Audio conversion failed: " + text);
        }
        {
            std::lock_guard g(errorLock);
            if (pending) {
                std::string text;
                try {
                    std::rethrow_exception(pending);
                } catch (const std::exception& e) {
                    text = e.what();
                } catch (...) {
                    text = "Unknown error";
                }
                throw AudioSourceError::processingFailed("Failed while reading audio: " + text);
            }
        }
        if (output->frameLength() > 0) {
            const float* const* data = output->floatChannelData();
            if (!data) throw AudioSourceError::processingFailed("Missing channel data during conversion");
            writeAll(handle, data[0], output->frameLength() * sizeof(float));
            total += output->frameLength();
        }
        if (status == media::ConverterOutputStatus::endOfStream) return total;
        if (status == media::ConverterOutputStatus::inputRanDry && output->frameLength() == 0) return total;
    }
}

AudioSourceFactory::Made AudioSourceFactory::makeDiskBackedSource(const std::filesystem::path& url,
                                                                  std::int64_t targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    try {
        std::string ext = url.extension().string();
        std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
        if (ext == ".wav") {
            MappedBytes bytes = MappedBytes::fromFile(url);
            if (auto layout = PcmWavLayout::parse(bytes, targetSampleRate)) {
                logger_.debug("Mapped PCM wav in place: " + std::to_string(layout->sampleCount) + " samples");
                DiskBackedAudioSampleSource source(std::move(bytes), DiskBackedAudioSampleSource::Pcm16{layout->dataOffset},
                                                   std::nullopt, layout->sampleCount);
                const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                return Made{std::move(source), elapsed};
            }
        }
        media::AudioFile file(url);
        Made made = makeDiskBackedSource(file, targetSampleRate);
        made.loadDuration = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return made;
    } catch (const AudioSourceError&) {
        throw;
    } catch (const std::exception& e) {
        const std::string text = "Streaming audio source creation failed: " + describe(e);
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

AudioSourceFactory::Made AudioSourceFactory::makeDiskBackedSource(media::AudioFile& file,
                                                                  std::int64_t targetSampleRate) const {
    const auto start = std::chrono::steady_clock::now();
    const std::filesystem::path tempURL = makeTemporaryURL();
    int fd = -1;
    // The temporary file never outlives a failed conversion.
    auto discard = [&]() {
        if (fd >= 0) ::close(fd);
        fd = -1;
        std::error_code ec;
        std::filesystem::remove(tempURL, ec);
    };
    try {
        const auto& inputFormat = file.processingFormat();
        auto outputFormat = media::AudioFormat::standard(static_cast<double>(targetSampleRate), 1);
        fd = ::open(tempURL.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd < 0) throw AudioSourceError::processingFailed("Failed to create temporary audio buffer at " + tempURL.string());
        std::unique_ptr<media::Converter> converter;
        if (outputFormat) converter = media::Converter::make(inputFormat, *outputFormat);
        if (!converter)
            throw AudioSourceError::processingFailed("Unsupported audio format " + inputFormat.description() +
                                                     "; failed to create converter");
        logger_.debug("Streaming conversion " + floatText(inputFormat.sampleRate) + "Hz\u00d7" +
                      std::to_string(inputFormat.channelCount) + "ch \u2192 " + floatText(outputFormat->sampleRate) +
                      "Hz\u00d7" + std::to_string(outputFormat->channelCount) + "ch");
        std::int64_t written = 0;
        try {
            written = streamConvert(file, *converter, fd);
        } catch (const std::exception& e) {
            logger_.error(std::string("Streaming conversion failed before file mapping: ") + e.what());
            throw;
        }
        if (::fsync(fd) != 0 && errno != EINVAL) throw zov::Error(std::string("Cannot flush the temporary file: ") + std::strerror(errno));
        const int closing = fd;
        fd = -1;
        if (::close(closing) != 0) throw zov::Error(std::string("Cannot close the temporary file: ") + std::strerror(errno));
        std::error_code ec;
        auto size = std::filesystem::file_size(tempURL, ec);
        if (!ec) logger_.debug("Streaming audio temp file size=" + std::to_string(size) + " bytes");
        logger_.debug("Streaming audio total samples=" + std::to_string(written));
        DiskBackedAudioSampleSource source(MappedBytes::fromFile(tempURL), tempURL);
        if (written != source.sampleCount()) {
            logger_.warning("Mapped sample count mismatch (reported=" + std::to_string(source.sampleCount()) +
                            ", tracked=" + std::to_string(written) + "); continuing");
        }
        const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        return Made{std::move(source), elapsed};
    } catch (const AudioSourceError&) {
        discard();
        throw;
    } catch (const std::exception& e) {
        discard();
        const std::string text = "Streaming audio source creation failed: " + describe(e);
        logger_.error(text);
        throw AudioSourceError::processingFailed(text);
    }
}

}  // namespace zov::speech
