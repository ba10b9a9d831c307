#include "computer/media/common.hpp"
#include "computer/media/media.hpp"
#include "platform/media/asset_io.hpp"
#include "platform/media/decoding.hpp"

#include <cmath>
#include <limits>

namespace zov::computer {

using namespace platform::media;

void AudioDownmixer::meanOfChannels(const float* interleaved, int frames, int channels, std::vector<float>& mono) {
    mono.resize(static_cast<std::size_t>(std::max(frames, 0)));
    for (int i = 0; i < frames; ++i) {
        float sum = 0;
        for (int c = 0; c < channels; ++c) sum += interleaved[static_cast<std::size_t>(i) * channels + c];
        mono[static_cast<std::size_t>(i)] = sum / static_cast<float>(channels);
    }
}

ComputerOutcome AudioDownmixer::mono(const std::string& path, const std::string& out) {
    // Refused before anything is deleted, so the source is never lost.
    if (media_jobs::outNamesAnInput(out, {path})) return ComputerOutcome::failure(media_jobs::kOutIsInput);
    std::shared_ptr<const Asset> asset;
    try {
        asset = Asset::load(path);
    } catch (const PlatformError& e) {
        media_jobs::removeQuietly(out);
        return ComputerOutcome::failure(e.what());
    }
    auto sound = asset->tracks(MediaType::audio);
    if (sound.empty()) return ComputerOutcome::success({{"skipped", "no sound"}});
    const TrackInfo audio = sound.front();
    if (audio.channels <= 1) return ComputerOutcome::success({{"skipped", "already one channel"}});
    const int rate = audio.sampleRate > 0 ? audio.sampleRate : 48000;

    media_jobs::removeQuietly(out);
    try {
        AssetWriter writer(out, "mp4", true);
        struct VideoPair {
            std::unique_ptr<PacketReader> reader;
            int input;
            std::unique_ptr<Packet> next;
        };
        std::vector<VideoPair> video;
        for (const auto& t : asset->tracks(MediaType::video)) {
            auto reader = std::make_unique<PacketReader>(path, t.id);
            const int input = writer.addPassthroughInput(*reader, t.preferredTransform);
            video.push_back({std::move(reader), input, nullptr});
        }
        std::unique_ptr<AudioSource> reader;
        int audioInput = -1;
        try {
            reader = std::make_unique<AudioSource>(path, audio.id - 1, rate, 2);
            audioInput = writer.addAudioInput(AudioCodec::aac, rate, 1);
        } catch (const PlatformError&) {
            return ComputerOutcome::failure("Can't rewrite this recording's sound.");
        }
        writer.startWriting();

        // The pumps, taken in time order so the file comes out interleaved.
        std::vector<float> chunk, mono;
        double chunkTime = 0;
        bool audioLeft = reader->decodeInto(chunk, chunkTime);
        double audioTime = 0;
        for (auto& v : video) v.next = v.reader->next();
        for (;;) {
            VideoPair* earliest = nullptr;
            for (auto& v : video)
                if (v.next && (!earliest || v.next->time() < earliest->next->time())) earliest = &v;
            if (audioLeft && (!earliest || audioTime <= earliest->next->time())) {
                const int frames = static_cast<int>(chunk.size() / 2);
                meanOfChannels(chunk.data(), frames, 2, mono);
                writer.appendAudio(audioInput, mono.data(), frames);
                audioTime += static_cast<double>(frames) / rate;
                audioLeft = reader->decodeInto(chunk, chunkTime);
                continue;
            }
            if (!earliest) break;
            writer.append(earliest->input, *earliest->next);
            earliest->next = earliest->reader->next();
        }
        writer.finishWriting();
        return ComputerOutcome::success();
    } catch (const PlatformError& e) {
        media_jobs::removeQuietly(out);
        return ComputerOutcome::failure(e.what());
    }
}

}  // namespace zov::computer
