#pragma once
// Small helpers of the chunked diarization tests: embeddings at chosen angles
// and a log recorder.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/log/log.hpp"

namespace zov::speech::test {

// A 256-value (or `size`) vector with `value` at `index`, zeros elsewhere.
inline std::vector<float> axis(std::size_t index, float value = 1.0f, std::size_t size = 256) {
    std::vector<float> v(size, 0.0f);
    v[index] = value;
    return v;
}

// Unit vector whose cosine similarity to axis(0) is `similarity`, in the plane of axes 0 and `other`.
inline std::vector<float> atSimilarity(float similarity, std::size_t other = 1, std::size_t size = 256) {
    std::vector<float> v(size, 0.0f);
    v[0] = similarity;
    v[other] = std::sqrt(std::max(0.0f, 1.0f - similarity * similarity));
    return v;
}

// Records every log line while it lives.
class LogCapture {
public:
    LogCapture() : sink_(std::make_shared<platform::log::RecordingSink>()), scoped_(sink_) {}
    bool has(const std::string& needle) const { return !sink_->matching(needle).empty(); }
    std::vector<platform::log::RecordingSink::Entry> entries() const { return sink_->entries(); }
    // Index of the first line holding `needle`, -1 when none.
    int indexOf(const std::string& needle) const {
        const auto all = entries();
        for (std::size_t i = 0; i < all.size(); ++i)
            if (all[i].message.find(needle) != std::string::npos) return static_cast<int>(i);
        return -1;
    }
    void clear() { sink_->clear(); }

private:
    std::shared_ptr<platform::log::RecordingSink> sink_;
    platform::log::ScopedSink scoped_;
};

}  // namespace zov::speech::test
