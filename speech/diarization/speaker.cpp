#include "speech/diarization/speaker.hpp"

#include "platform/base/util.hpp"

namespace zov::speech {

namespace {
float durationOf(const std::vector<DiarizerSegment>& list, float start = 0) {
    for (const auto& s : list) start += s.duration();
    return start;
}
std::int64_t framesOf(const std::vector<DiarizerSegment>& list) {
    std::int64_t n = 0;
    for (const auto& s : list) n += s.length();
    return n;
}
std::optional<DiarizerSegment> popBack(std::vector<DiarizerSegment>& list) {
    if (list.empty()) return std::nullopt;
    DiarizerSegment s = list.back();
    list.pop_back();
    return s;
}
}  // namespace

DiarizerSpeaker::DiarizerSpeaker(std::string id, std::int64_t index, std::optional<std::string> name)
    : id_(std::move(id)), name_(std::move(name)), index_(index) {}

DiarizerSpeaker::DiarizerSpeaker(const Snapshot& s)
    : id_(uuidString()),
      name_(s.name),
      index_(s.index),
      finalized_(s.finalizedSegments),
      tentative_(s.tentativeSegments) {}

std::optional<std::string> DiarizerSpeaker::name() const {
    std::lock_guard l(lock_);
    return name_;
}
void DiarizerSpeaker::setName(std::optional<std::string> name) { rename(std::move(name)); }
std::int64_t DiarizerSpeaker::index() const {
    std::lock_guard l(lock_);
    return index_;
}
void DiarizerSpeaker::setIndex(std::int64_t index) { reassign(index); }

std::vector<DiarizerSegment> DiarizerSpeaker::finalizedSegments() const {
    std::lock_guard l(lock_);
    return finalized_;
}
void DiarizerSpeaker::setFinalizedSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard l(lock_);
    finalized_ = std::move(segments);
}
std::vector<DiarizerSegment> DiarizerSpeaker::tentativeSegments() const {
    std::lock_guard l(lock_);
    return tentative_;
}
void DiarizerSpeaker::setTentativeSegments(std::vector<DiarizerSegment> segments) {
    std::lock_guard l(lock_);
    tentative_ = std::move(segments);
}

std::string DiarizerSpeaker::description() const {
    std::lock_guard l(lock_);
    return name_ ? *name_ : "Speaker " + std::to_string(index_);
}
bool DiarizerSpeaker::hasSegments() const {
    std::lock_guard l(lock_);
    return !finalized_.empty() || !tentative_.empty();
}
std::int64_t DiarizerSpeaker::segmentCount() const {
    std::lock_guard l(lock_);
    return static_cast<std::int64_t>(finalized_.size() + tentative_.size());
}
std::int64_t DiarizerSpeaker::finalizedSegmentCount() const {
    std::lock_guard l(lock_);
    return static_cast<std::int64_t>(finalized_.size());
}
std::int64_t DiarizerSpeaker::tentativeSegmentCount() const {
    std::lock_guard l(lock_);
    return static_cast<std::int64_t>(tentative_.size());
}
std::optional<DiarizerSegment> DiarizerSpeaker::lastSegment() const {
    std::lock_guard l(lock_);
    if (!tentative_.empty()) return tentative_.back();
    if (!finalized_.empty()) return finalized_.back();
    return std::nullopt;
}
float DiarizerSpeaker::speechDuration() const {
    std::lock_guard l(lock_);
    return durationOf(tentative_, durationOf(finalized_));
}
float DiarizerSpeaker::finalizedSpeechDuration() const {
    std::lock_guard l(lock_);
    return durationOf(finalized_);
}
float DiarizerSpeaker::tentativeSpeechDuration() const {
    std::lock_guard l(lock_);
    return durationOf(tentative_);
}
std::int64_t DiarizerSpeaker::numSpeechFrames() const {
    std::lock_guard l(lock_);
    return framesOf(finalized_) + framesOf(tentative_);
}
std::int64_t DiarizerSpeaker::numFinalizedSpeechFrames() const {
    std::lock_guard l(lock_);
    return framesOf(finalized_);
}
std::int64_t DiarizerSpeaker::numTentativeSpeechFrames() const {
    std::lock_guard l(lock_);
    return framesOf(tentative_);
}

void DiarizerSpeaker::rename(std::optional<std::string> name) {
    std::lock_guard l(lock_);
    name_ = std::move(name);
}
void DiarizerSpeaker::reassign(std::int64_t slot) {
    std::lock_guard l(lock_);
    index_ = slot;
}
void DiarizerSpeaker::finalize() {
    std::lock_guard l(lock_);
    finalized_.insert(finalized_.end(), tentative_.begin(), tentative_.end());
    tentative_.clear();
}
void DiarizerSpeaker::reset() {
    std::lock_guard l(lock_);
    finalized_.clear();
    tentative_.clear();
}
void DiarizerSpeaker::rollback(const Snapshot& s, bool keepingName) {
    std::lock_guard l(lock_);
    if (!keepingName) name_ = s.name;
    index_ = s.index;
    finalized_ = s.finalizedSegments;
    tentative_ = s.tentativeSegments;
}
DiarizerSpeaker::Snapshot DiarizerSpeaker::takeSnapshot() const {
    std::lock_guard l(lock_);
    return Snapshot{name_, index_, finalized_, tentative_};
}
void DiarizerSpeaker::clearTentative(bool keepingCapacity) {
    std::lock_guard l(lock_);
    if (keepingCapacity)
        tentative_.clear();
    else
        std::vector<DiarizerSegment>().swap(tentative_);
}
void DiarizerSpeaker::appendTentative(const DiarizerSegment& segment) {
    std::lock_guard l(lock_);
    tentative_.push_back(segment);
}
void DiarizerSpeaker::appendFinalized(const DiarizerSegment& segment) {
    std::lock_guard l(lock_);
    finalized_.push_back(segment);
}
void DiarizerSpeaker::append(const DiarizerSegment& segment) {
    std::lock_guard l(lock_);
    (segment.isFinalized ? finalized_ : tentative_).push_back(segment);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastTentative() {
    std::lock_guard l(lock_);
    return popBack(tentative_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastFinalized() {
    std::lock_guard l(lock_);
    return popBack(finalized_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast(bool fromFinalized) {
    std::lock_guard l(lock_);
    return popBack(fromFinalized ? finalized_ : tentative_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLast() {
    std::lock_guard l(lock_);
    return popBack(tentative_.empty() ? finalized_ : tentative_);
}
std::optional<DiarizerSegment> DiarizerSpeaker::popLastIf(const std::function<bool(const DiarizerSegment&)>& predicate) {
    std::lock_guard l(lock_);
    auto& list = tentative_.empty() ? finalized_ : tentative_;
    if (list.empty()) return std::nullopt;
    if (!predicate(list.back())) return std::nullopt;
    return popBack(list);
}

}  // namespace zov::speech
