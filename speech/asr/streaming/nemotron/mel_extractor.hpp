#pragma once
// The log-mel front end of the Nemotron streaming encoders (English and
// multilingual): centred frames, [1, nMels, frames] mel-major output.
// Copies share one front end whose scratch buffers every call overwrites, so
// one extractor serves one caller at a time.
#include <memory>
#include <span>

#include "platform/coreml/multi_array.hpp"
#include "speech/audio/mel_spectrogram.hpp"

namespace zov::speech {

class NemotronMelExtractor {
public:
    explicit NemotronMelExtractor(int nMels);

    // 16 kHz mono samples: N give floor((N + 112) / 160) + 1 frames.
    platform::coreml::MLMultiArray melSpectrogram(std::span<const float> samples) const;

    const std::shared_ptr<AudioMelSpectrogram>& mel() const { return mel_; }
    int nMels() const { return nMels_; }
    int hopLength() const { return 160; }

private:
    std::shared_ptr<AudioMelSpectrogram> mel_;
    int nMels_;
};

}  // namespace zov::speech
