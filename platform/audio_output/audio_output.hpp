#pragma once
// Sound output for short feedback sounds (clicks, tones) given as WAVE bytes:
// PulseAudio on the default sink, a folder that keeps each sound as a file
// (tests), or nowhere.
//
// shared() is chosen by ZOV_SOUND_OUTPUT: "none" plays nothing, any other
// non-empty value is a folder to write into; unset means PulseAudio.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zov::platform::audio_output {

// The format of a PCM WAVE file, with where its samples lie.
struct WaveFormat {
    std::uint32_t sampleRate = 0;
    std::uint16_t channels = 0;
    std::uint16_t bitsPerSample = 0;
    std::size_t dataOffset = 0;
    std::size_t dataSize = 0;
};
// Reads the header of 16-bit PCM WAVE bytes; absent for anything else.
std::optional<WaveFormat> parseWave(const std::vector<std::uint8_t>& bytes);

class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Starts playing and returns at once; false when the bytes are no playable
    // WAVE (nothing is played then).
    virtual bool play(const std::vector<std::uint8_t>& wave) = 0;
    // The same, as the sound of `voice`: whatever that voice still sounds (or
    // has waiting) is stopped first, so a voice never has more than one sound.
    virtual bool play(const std::vector<std::uint8_t>& wave, std::uint64_t voice) {
        (void)voice;
        return play(wave);
    }
};

class NullSoundOutput : public SoundOutput {
public:
    bool play(const std::vector<std::uint8_t>& wave) override;
};

// Writes each sound as "sound-0001.wav", "sound-0002.wav", ... in a folder.
class FolderSoundOutput : public SoundOutput {
public:
    explicit FolderSoundOutput(std::filesystem::path folder);
    bool play(const std::vector<std::uint8_t>& wave) override;
    std::vector<std::filesystem::path> written() const;

private:
    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> written_;
};

// Plays through a PulseAudio server (the default one, or `server`): one
// low-latency stream fed by a mixer on a thread of its own. Every sound starts
// with the next few milliseconds of output, mixed over whatever still sounds;
// nothing waits behind an earlier sound. A server that cannot be reached
// loses the sound.
class PulseSoundOutput : public SoundOutput {
public:
    explicit PulseSoundOutput(std::optional<std::string> server = std::nullopt, std::string sink = {});
    ~PulseSoundOutput() override;
    bool play(const std::vector<std::uint8_t>& wave) override;
    bool play(const std::vector<std::uint8_t>& wave, std::uint64_t voice) override;
    // Waits until every sound handed over so far has been played or dropped.
    void drain();
    // Sounds handed over and not yet finished (at most one per voice).
    std::size_t sounding() const;
    // Frames the mixer has handed to the server so far.
    std::uint64_t framesWritten() const;
    // Called on the mixer's thread as a sound's first frames go to the server,
    // with the seconds from its play() to the moment the server will play
    // them (its reported latency included).
    void onStart(std::function<void(double seconds)> started);

private:
    struct State;
    std::shared_ptr<State> state_;
};

std::shared_ptr<SoundOutput> shared();
void setShared(std::shared_ptr<SoundOutput> output);

}  // namespace zov::platform::audio_output
