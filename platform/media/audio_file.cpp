#include "platform/media/audio_file.hpp"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libswresample/swresample.h>
}

namespace zov::platform::media {
namespace {

std::string averror(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {0};
    av_strerror(code, text, sizeof text);
    return text;
}

constexpr int kIoBufferSize = 64 * 1024;

// Failures reach callers as exceptions; the library's own console chatter is off.
void quietLibraryLog() {
    static std::once_flag once;
    std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

struct AudioFile::Impl {
    std::unique_ptr<ByteSource> source;
    std::string readFailure;  // set when the byte source threw
    AVIOContext* io = nullptr;
    AVFormatContext* format = nullptr;
    AVCodecContext* codec = nullptr;
    SwrContext* swr = nullptr;
    AVPacket* packet = nullptr;
    AVFrame* frame = nullptr;
    int stream = -1;
    int channels = 0;
    int rate = 0;
    // The processing format's channels, fixed when the file opens; the
    // decoder may report other channels or sample types frame by frame
    // (MPEG audio headers carry their own), so the converter follows the
    // frames while its output stays in this layout.
    AVChannelLayout outLayout{};
    AVChannelLayout inLayout{};
    int inFormat = -1;
    bool demuxEnded = false;
    bool decoderDrained = false;
    // Decoded samples not yet handed out, one vector per channel.
    std::vector<std::vector<float>> pending;
    std::size_t pendingOffset = 0;

    ~Impl() {
        av_frame_free(&frame);
        av_packet_free(&packet);
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        av_channel_layout_uninit(&outLayout);
        avcodec_free_context(&codec);
        if (format) avformat_close_input(&format);
        if (io) {
            av_freep(&io->buffer);
            avio_context_free(&io);
        }
    }

    static int readPacket(void* opaque, std::uint8_t* buf, int size) {
        auto* self = static_cast<Impl*>(opaque);
        try {
            std::size_t n = self->source->read(buf, static_cast<std::size_t>(size));
            return n == 0 ? AVERROR_EOF : static_cast<int>(n);
        } catch (const std::exception& e) {
            self->readFailure = e.what();
            return AVERROR(EIO);
        }
    }

    static std::int64_t seekSource(void* opaque, std::int64_t offset, int whence) {
        auto* self = static_cast<Impl*>(opaque);
        try {
            std::int64_t size = self->source->size();
            if (whence & AVSEEK_SIZE) return size;
            whence &= ~AVSEEK_FORCE;
            std::int64_t target = offset;
            if (whence == SEEK_END) {
                if (size < 0) return -1;
                target = size + offset;
            } else if (whence == SEEK_CUR) {
                return -1;  // FFmpeg tracks the position itself and asks absolutely
            }
            return self->source->seek(target) ? target : -1;
        } catch (const std::exception& e) {
            self->readFailure = e.what();
            return AVERROR(EIO);
        }
    }

    std::size_t available() const { return pending.empty() ? 0 : pending[0].size() - pendingOffset; }

    [[noreturn]] void fail(const std::string& what, int code) {
        std::string text = what + ": " + (readFailure.empty() ? averror(code) : readFailure);
        throw MediaError(text);
    }

    // Sets the converter up to read `layout` / `format` at the file's rate.
    bool convertFrom(const AVChannelLayout& layout, int format) {
        swr_free(&swr);
        av_channel_layout_uninit(&inLayout);
        inFormat = format;
        if (layout.nb_channels < 1 || av_channel_layout_copy(&inLayout, &layout) < 0) return false;
        return swr_alloc_set_opts2(&swr, &outLayout, AV_SAMPLE_FMT_FLTP, rate, &inLayout,
                                   static_cast<AVSampleFormat>(format), rate, 0, nullptr) >= 0 &&
               swr_init(swr) >= 0;
    }

    void appendFrame() {
        int n = frame->nb_samples;
        if (n <= 0) return;
        if (frame->sample_rate != rate)
            throw MediaError("Cannot decode audio: the sample rate changes within the file (" +
                             std::to_string(rate) + " Hz, then " + std::to_string(frame->sample_rate) + " Hz)");
        if (frame->format != inFormat || av_channel_layout_compare(&frame->ch_layout, &inLayout) != 0) {
            if (!convertFrom(frame->ch_layout, frame->format))
                throw MediaError("Cannot convert decoded audio: its channels change to an unusable layout");
        }
        std::vector<float*> out(channels);
        std::size_t base = pending[0].size();
        for (int c = 0; c < channels; ++c) {
            pending[c].resize(base + n);
            out[c] = pending[c].data() + base;
        }
        int got = swr_convert(swr, reinterpret_cast<std::uint8_t**>(out.data()), n,
                              const_cast<const std::uint8_t**>(frame->extended_data), n);
        if (got < 0) fail("Cannot convert decoded audio", got);
        for (int c = 0; c < channels; ++c) pending[c].resize(base + got);
    }

    // Pulls frames out of the decoder; false when it needs more input.
    bool receive() {
        bool any = false;
        for (;;) {
            int rc = avcodec_receive_frame(codec, frame);
            if (rc == AVERROR(EAGAIN)) return any;
            if (rc == AVERROR_EOF) {
                decoderDrained = true;
                return any;
            }
            if (rc < 0) fail("Cannot decode audio", rc);
            appendFrame();
            av_frame_unref(frame);
            any = true;
        }
    }

    // Decodes until at least `wanted` frames are pending or the file ends.
    void fill(std::size_t wanted) {
        while (available() < wanted && !decoderDrained) {
            if (demuxEnded) {
                receive();
                if (!decoderDrained) fail("Cannot decode audio", AVERROR_BUG);
                continue;
            }
            int rc = av_read_frame(format, packet);
            if (rc < 0) {
                // A source that failed mid-way is an error, never the end of the audio.
                if (!readFailure.empty()) fail("Cannot read audio", rc);
                if (format->pb && format->pb->error < 0 && format->pb->error != AVERROR_EOF)
                    fail("Cannot read audio", format->pb->error);
                if (rc != AVERROR_EOF) fail("Cannot read audio", rc);
                demuxEnded = true;
                avcodec_send_packet(codec, nullptr);
                receive();
                continue;
            }
            if (packet->stream_index != stream) {
                av_packet_unref(packet);
                continue;
            }
            rc = avcodec_send_packet(codec, packet);
            av_packet_unref(packet);
            // A damaged packet is skipped, as players do; anything else fails.
            if (rc < 0 && rc != AVERROR_INVALIDDATA && rc != AVERROR(EAGAIN)) fail("Cannot decode audio", rc);
            receive();
        }
    }

    void compact() {
        if (pendingOffset > 0 && pendingOffset * 2 >= pending[0].size()) {
            for (auto& ch : pending) ch.erase(ch.begin(), ch.begin() + static_cast<std::ptrdiff_t>(pendingOffset));
            pendingOffset = 0;
        }
    }
};

AudioFile::AudioFile(const std::filesystem::path& path) : impl_(std::make_unique<Impl>()) {
    quietLibraryLog();
    int rc = avformat_open_input(&impl_->format, path.c_str(), nullptr, nullptr);
    if (rc < 0) {
        impl_->format = nullptr;
        throw MediaError("The file \u201c" + path.filename().string() + "\u201d couldn\u2019t be opened: " +
                         averror(rc));
    }
    open(path.filename().string());
}

AudioFile::AudioFile(std::unique_ptr<ByteSource> source, const std::string& name) : impl_(std::make_unique<Impl>()) {
    quietLibraryLog();
    impl_->source = std::move(source);
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (!buffer) throw MediaError("Out of memory");
    impl_->io = avio_alloc_context(buffer, kIoBufferSize, 0, impl_.get(), &Impl::readPacket, nullptr,
                                   &Impl::seekSource);
    if (!impl_->io) {
        av_free(buffer);
        throw MediaError("Out of memory");
    }
    impl_->format = avformat_alloc_context();
    impl_->format->pb = impl_->io;
    int rc = avformat_open_input(&impl_->format, nullptr, nullptr, nullptr);
    if (rc < 0) {
        impl_->format = nullptr;
        impl_->fail("The file \u201c" + name + "\u201d couldn\u2019t be opened", rc);
    }
    open(name);
}

AudioFile::~AudioFile() = default;

void AudioFile::open(const std::string& name) {
    Impl& m = *impl_;
    int rc = avformat_find_stream_info(m.format, nullptr);
    if (rc < 0) m.fail("The file \u201c" + name + "\u201d couldn\u2019t be read", rc);
    const AVCodec* decoder = nullptr;
    m.stream = av_find_best_stream(m.format, AVMEDIA_TYPE_AUDIO, -1, -1, &decoder, 0);
    if (m.stream < 0 || !decoder) throw MediaError("The file \u201c" + name + "\u201d holds no audio");
    AVStream* st = m.format->streams[m.stream];
    m.codec = avcodec_alloc_context3(decoder);
    if (!m.codec) throw MediaError("Out of memory");
    rc = avcodec_parameters_to_context(m.codec, st->codecpar);
    if (rc < 0) m.fail("Unsupported audio in \u201c" + name + "\u201d", rc);
    rc = avcodec_open2(m.codec, decoder, nullptr);
    if (rc < 0) m.fail("Unsupported audio in \u201c" + name + "\u201d", rc);
    if (m.codec->ch_layout.nb_channels < 1 || m.codec->sample_rate < 1)
        throw MediaError("The file \u201c" + name + "\u201d has no valid audio format");
    // A header can declare any rate: below 1 kHz a tiny file would stand for
    // hours of audio once resampled, and nothing real is recorded above 768 kHz.
    if (m.codec->sample_rate < kLowestSampleRate || m.codec->sample_rate > kHighestSampleRate)
        throw MediaError("Unsupported audio in \u201c" + name + "\u201d: sample rate " +
                         std::to_string(m.codec->sample_rate) + " Hz");
    m.channels = m.codec->ch_layout.nb_channels;
    m.rate = m.codec->sample_rate;
    // Format conversion only: same rate, same channels, planar float.
    if (av_channel_layout_copy(&m.outLayout, &m.codec->ch_layout) < 0 ||
        !m.convertFrom(m.codec->ch_layout, m.codec->sample_fmt))
        throw MediaError("Cannot convert the audio of \u201c" + name + "\u201d");
    m.packet = av_packet_alloc();
    m.frame = av_frame_alloc();
    if (!m.packet || !m.frame) throw MediaError("Out of memory");
    m.pending.assign(m.channels, {});
    auto format = AudioFormat::standard(m.codec->sample_rate, static_cast<std::uint32_t>(m.channels));
    if (!format) throw MediaError("The file \u201c" + name + "\u201d has no valid audio format");
    processingFormat_ = *format;
    if (st->duration != AV_NOPTS_VALUE && st->duration > 0) {
        length_ = av_rescale_q(st->duration, st->time_base, AVRational{1, m.codec->sample_rate});
    } else if (m.format->duration != AV_NOPTS_VALUE && m.format->duration > 0) {
        length_ = av_rescale_q(m.format->duration, AVRational{1, AV_TIME_BASE}, AVRational{1, m.codec->sample_rate});
    }
}

std::uint32_t AudioFile::read(PCMBuffer& buffer, std::uint32_t frames) {
    if (!(buffer.format() == processingFormat_)) throw MediaError("Buffer is not in the file's processing format");
    buffer.setFrameLength(0);
    frames = std::min(frames, buffer.frameCapacity());
    if (frames == 0) return 0;
    Impl& m = *impl_;
    m.fill(frames);
    auto n = static_cast<std::uint32_t>(std::min<std::size_t>(frames, m.available()));
    float* const* out = buffer.floatChannelData();
    if (n > 0)  // nothing decoded: the pending vectors may have no storage at all
        for (int c = 0; c < m.channels; ++c)
            std::memcpy(out[c], m.pending[c].data() + m.pendingOffset, n * sizeof(float));
    m.pendingOffset += n;
    m.compact();
    buffer.setFrameLength(n);
    position_ += n;
    return n;
}

}  // namespace zov::platform::media
