#include "speech/cli/dictation_engine.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include "platform/base/outside_input.hpp"
#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/audio/audio_converter.hpp"

namespace zov::speech::cli {

namespace {

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

JSONObject line(const char* type, const char* key, JSONObject value) {
    JSONObject o = JSONObject::object();
    o["type"] = type;
    o[key] = std::move(value);
    return o;
}

bool isSpaceOrTab(char32_t c) { return c == U'\t' || text::category(c) == text::Category::SpaceSeparator; }

std::string trimSpacesAndTabs(std::string_view s) {
    std::u32string u = text::toUtf32(s);
    std::size_t b = 0, e = u.size();
    while (b < e && isSpaceOrTab(u[b])) ++b;
    while (e > b && isSpaceOrTab(u[e - 1])) --e;
    if (b == 0 && e == u.size()) return std::string(s);
    return text::fromUtf32(std::u32string_view(u).substr(b, e - b));
}

// Byte offset of the first case-insensitive occurrence of `needle` in
// `haystack` at a code point boundary, with the byte length found there.
std::optional<std::pair<std::size_t, std::size_t>> findIgnoringCase(std::string_view haystack,
                                                                     std::string_view needle) {
    if (needle.empty()) return std::nullopt;
    const std::string folded = text::foldCase(needle);
    for (std::size_t i = 0; i + needle.size() <= haystack.size(); ++i) {
        if ((static_cast<unsigned char>(haystack[i]) & 0xC0) == 0x80) continue;
        const std::string_view candidate = haystack.substr(i, needle.size());
        if (text::foldCase(candidate) == folded) return std::make_pair(i, needle.size());
    }
    return std::nullopt;
}

// Whitespace-separated tokens with their byte ranges.
struct Token {
    std::size_t begin = 0, end = 0;
};

std::vector<Token> tokens(const std::string& s) {
    std::vector<Token> out;
    const auto u = text::toUtf32(s);
    std::size_t offset = 0, begin = 0;
    bool inToken = false;
    for (char32_t c : u) {
        const std::size_t width = text::fromCodePoint(c).size();
        if (text::isWhitespace(c)) {
            if (inToken) out.push_back({begin, offset});
            inToken = false;
        } else if (!inToken) {
            begin = offset;
            inToken = true;
        }
        offset += width;
    }
    if (inToken) out.push_back({begin, offset});
    return out;
}

// A stretch where the rescored text differs from the recognised one.
struct ChangedRegion {
    std::size_t workingBegin = 0, workingEnd = 0;
    std::size_t recognisedBegin = 0, recognisedEnd = 0;
    bool used = false;
};

// The differing stretches, from a longest common subsequence of the two token lists.
std::vector<ChangedRegion> changedRegions(const std::string& recognised, const std::string& working) {
    // Token offsets are only exact for well-formed text.
    if (!text::isValidUtf8(recognised) || !text::isValidUtf8(working)) return {};
    const auto a = tokens(recognised), b = tokens(working);
    auto tokenA = [&](std::size_t i) { return std::string_view(recognised).substr(a[i].begin, a[i].end - a[i].begin); };
    auto tokenB = [&](std::size_t j) { return std::string_view(working).substr(b[j].begin, b[j].end - b[j].begin); };
    const std::size_t n = a.size(), m = b.size();
    std::vector<std::vector<std::uint32_t>> lcs(n + 1, std::vector<std::uint32_t>(m + 1, 0));
    for (std::size_t i = n; i-- > 0;)
        for (std::size_t j = m; j-- > 0;)
            lcs[i][j] = tokenA(i) == tokenB(j) ? lcs[i + 1][j + 1] + 1 : std::max(lcs[i + 1][j], lcs[i][j + 1]);
    std::vector<ChangedRegion> regions;
    std::size_t i = 0, j = 0, gapI = 0, gapJ = 0;
    auto close = [&](std::size_t endI, std::size_t endJ) {
        if (endJ > gapJ && endI > gapI)
            regions.push_back({b[gapJ].begin, b[endJ - 1].end, a[gapI].begin, a[endI - 1].end, false});
    };
    while (i < n && j < m) {
        if (tokenA(i) == tokenB(j)) {
            close(i, j);
            ++i;
            ++j;
            gapI = i;
            gapJ = j;
        } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    close(n, m);
    return regions;
}

}  // namespace

EngineError::EngineError(std::string domain, int code)
    : zov::Error("The operation couldn\xE2\x80\x99t be completed. (" + domain + " error " + std::to_string(code) + ".)"),
      domain_(std::move(domain)),
      code_(code) {}

Engine::Engine(Emitter emit)
    : emit_(std::move(emit)),
      segmentation_{0.15, 0.8, 14.0, 0.1, 0.3f, 0.35f, 0.15f, 0.098, true} {}

Engine::~Engine() = default;

// ------------------------------------------------------------------ models

void Engine::prepare() {
    std::lock_guard lock(mutex_);
    prepareLocked();
}

void Engine::prepareLocked() {
    if (!asr_) {
        const Emitter emit = emit_;
        auto models = AsrModels::downloadAndLoad(std::nullopt, std::nullopt, AsrModelVersion::v3,
                                                 ParakeetEncoderPrecision::int8, std::nullopt,
                                                 [emit](const DownloadProgress& p) {
                                                     emit(line("progress", "fraction", p.fractionCompleted));
                                                 });
        auto manager = std::make_unique<AsrManager>(ASRConfig::defaultConfig(), std::nullopt);
        manager->loadModels(models);
        asr_ = std::move(manager);
    }
    if (!vad_) vad_ = std::make_unique<VadManager>(VadConfig::defaultConfig());
}

// -------------------------------------------------------------- vocabulary

const VocabularyBoostingSession::Thresholds& Engine::thresholds() {
    static const VocabularyBoostingSession::Thresholds t = [] {
        auto read = [](const char* name, float fallback) {
            const auto v = envDouble(name);
            if (!v) return fallback;
            const float f = static_cast<float>(*v);
            return std::isfinite(*v) && std::isfinite(f) ? f : fallback;
        };
        VocabularyBoostingSession::Thresholds out;
        out.cbw = read("VANTOR_SPEECH_CBW", 2.0f);
        out.minSimilarity = read("VANTOR_SPEECH_MIN_SIM", 0.6f);
        out.marginSeconds = 0.5;
        out.detectionMinScore = -6.5f;
        return out;
    }();
    return t;
}

namespace {
std::mutex& dictionaryMutex() {
    static std::mutex m;
    return m;
}
std::shared_ptr<const Dictionary>& dictionarySlot() {
    static std::shared_ptr<const Dictionary> d;
    return d;
}
}  // namespace

Dictionary Engine::readDictionary(const std::filesystem::path& path) {
    Dictionary out;
    std::ifstream in(path, std::ios::binary);
    if (!in) return out;
    std::string lineText;
    while (std::getline(in, lineText)) {
        if (lineText.empty()) continue;
        const auto first = text::firstCodePoint(lineText);
        if (first && text::isLowercase(*first)) out.insert(lineText);
    }
    return out;
}

const Dictionary& Engine::dictionary() {
    std::lock_guard lock(dictionaryMutex());
    auto& slot = dictionarySlot();
    if (!slot) slot = std::make_shared<const Dictionary>(readDictionary(defaultDictionaryPath));
    return *slot;
}

void Engine::useDictionaryFile(const std::filesystem::path& path) {
    auto fresh = std::make_shared<const Dictionary>(readDictionary(path));
    std::lock_guard lock(dictionaryMutex());
    // The old set is kept alive: callers may still hold a reference to it.
    static std::vector<std::shared_ptr<const Dictionary>> retired;
    if (dictionarySlot()) retired.push_back(dictionarySlot());
    dictionarySlot() = std::move(fresh);
}

std::vector<std::string> Engine::acceptedTerms(const std::vector<std::string>& vocabulary) {
    std::vector<std::string> out;
    for (const auto& term : vocabulary) {
        std::string t = trimSpacesAndTabs(term);
        if (text::graphemeCount(t) > 3) out.push_back(std::move(t));
    }
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

void Engine::configureVocabulary(const std::vector<std::string>& vocabulary) {
    auto terms = acceptedTerms(vocabulary);
    if (boostingTerms_ && *boostingTerms_ == terms) return;
    boostingTerms_ = terms;
    if (terms.empty()) {
        boosting_.reset();
        return;
    }
    try {
        if (!ctc_) {
            const auto folder = CtcModels::download(std::nullopt, CtcModelVariant::ctc110m, false);
            ctc_ = CtcModels::load(folder, CtcModelVariant::ctc110m);
        }
        CustomVocabularyContext context;
        for (const auto& t : terms) context.terms.emplace_back(t);
        context.alpha = 0.5f;
        context.minCtcScore = -12.0f;
        context.minSimilarity = 0.52f;
        context.minCombinedConfidence = 0.54f;
        context.minTermLength = 3;
        boosting_ = std::make_unique<VocabularyBoostingSession>(context, *ctc_, std::nullopt, thresholds());
    } catch (const std::exception& e) {
        boosting_.reset();
        // Forget the list so the next request with it tries again: a model
        // fetch that failed once (offline, hub down) may well work later.
        boostingTerms_.reset();
        emit_(line("log", "message", std::string("vocabulary boosting unavailable: ") + e.what()));
    }
}

std::vector<std::string> Engine::words(std::string_view textIn) {
    const auto u = text::toUtf32(text::toLower(textIn));
    std::vector<std::string> out;
    std::u32string current;
    for (char32_t c : u) {
        if (text::isLetter(c) || c == U'\'') {
            current += c;
        } else if (!current.empty()) {
            out.push_back(text::fromUtf32(current));
            current.clear();
        }
    }
    if (!current.empty()) out.push_back(text::fromUtf32(current));
    return out;
}

bool Engine::isOrdinary(std::string_view wordIn, const Dictionary& dictionary) {
    std::string word(wordIn);
    if (dictionary.contains(word)) return true;
    if (word.ends_with("'s")) {
        word.resize(word.size() - 2);
        if (dictionary.contains(word)) return true;
    }
    static const std::pair<const char*, const char*> rules[] = {{"ies", "y"}, {"es", ""},  {"s", ""},
                                                                {"ed", ""},   {"ed", "e"}, {"ing", ""},
                                                                {"ing", "e"}, {"er", ""},  {"ly", ""}};
    for (const auto& [suffix, ending] : rules) {
        const std::string_view sfx(suffix);
        if (word.size() >= sfx.size() && word.ends_with(sfx)) {
            const std::string stem = word.substr(0, word.size() - sfx.size()) + ending;
            if (dictionary.contains(stem)) return true;
        }
    }
    return false;
}

bool Engine::keep(std::string_view from, std::string_view to, const Dictionary& dictionary) {
    const auto original = words(from);
    if (original.size() == 1 && isOrdinary(original[0], dictionary)) {
        const auto replacement = words(to);
        return std::find(replacement.begin(), replacement.end(), original[0]) != replacement.end();
    }
    return true;
}

std::string Engine::applying(const VocabularyRescorer::RescoreOutput& output, const std::string& recognised,
                             const Emitter& emit, const Dictionary& dictionary) {
    std::vector<const RescoringResult*> proposed;
    for (const auto& r : output.replacements)
        if (r.shouldReplace && r.replacementWord) proposed.push_back(&r);
    if (proposed.empty()) return text::trim(output.text);

    const std::string& working = output.text;
    std::optional<std::vector<ChangedRegion>> regions;
    struct Edit {
        std::size_t at, length;
        std::string with;
    };
    std::vector<Edit> edits;
    for (const RescoringResult* r : proposed) {
        const std::string& original = r->originalWord;
        const std::string& replacement = *r->replacementWord;
        if (keep(original, replacement, dictionary)) {
            emit(line("log", "message", "vocabulary: \"" + original + "\" \xE2\x86\x92 \"" + replacement + "\""));
            continue;
        }
        emit(line("log", "message",
                  "vocabulary: kept \"" + original + "\" (refused \"" + replacement + "\", a dictionary word)"));
        // Undo at the place the rescorer changed, not wherever the
        // replacement's text happens to appear first. The restored word has
        // the recognised spelling where the recognised text holds it, else
        // the rescorer's, so the text always agrees with the "kept" line.
        auto restoreFrom = [&](std::string_view scope) -> std::optional<std::string> {
            const auto found = findIgnoringCase(scope, original);
            if (!found) return std::nullopt;
            return std::string(scope.substr(found->first, found->second));
        };
        const std::string anywhere = restoreFrom(recognised).value_or(original);
        if (!regions) regions = changedRegions(recognised, working);
        bool undone = false;
        // First a changed place whose recognised text holds the original,
        // then any changed place that holds the replacement.
        for (int pass = 0; pass < 2 && !undone; ++pass) {
            for (auto& region : *regions) {
                if (region.used) continue;
                const std::string_view changed =
                    std::string_view(working).substr(region.workingBegin, region.workingEnd - region.workingBegin);
                const std::size_t at = changed.find(replacement);
                if (at == std::string_view::npos) continue;
                const std::string_view before = std::string_view(recognised)
                                                    .substr(region.recognisedBegin,
                                                            region.recognisedEnd - region.recognisedBegin);
                auto restore = restoreFrom(before);
                if (!restore && pass == 0) continue;
                region.used = true;
                edits.push_back({region.workingBegin + at, replacement.size(), restore.value_or(anywhere)});
                undone = true;
                break;
            }
        }
        // Text that was recognised unchanged is never undone; only when the
        // texts cannot be compared is the first free occurrence taken.
        if (undone || replacement.empty() || (text::isValidUtf8(recognised) && text::isValidUtf8(working))) continue;
        for (std::size_t at = working.find(replacement); at != std::string::npos;
             at = working.find(replacement, at + 1)) {
            const bool taken = std::any_of(edits.begin(), edits.end(), [&](const Edit& e) {
                return at < e.at + e.length && e.at < at + replacement.size();
            });
            if (taken) continue;
            edits.push_back({at, replacement.size(), anywhere});
            break;
        }
    }
    std::string result = working;
    std::sort(edits.begin(), edits.end(), [](const Edit& x, const Edit& y) { return x.at > y.at; });
    for (const auto& e : edits) result.replace(e.at, e.length, e.with);
    return text::trim(result);
}

// ------------------------------------------------------------- live stream

void Engine::start(const std::vector<std::string>& vocabulary) {
    std::lock_guard lock(mutex_);
    startLocked(vocabulary);
}

void Engine::startLocked(const std::vector<std::string>& vocabulary) {
    prepareLocked();
    configureVocabulary(vocabulary);
    vadState_ = vad_ ? std::optional<VadStreamState>(vad_->makeStreamState()) : std::nullopt;
    inbox_.clear();
    history_.clear();
    utterance_.clear();
    finals_.clear();
    consumed_ = 0;
    sinceLastPartial_ = 0;
    speaking_ = false;
    lastPartial_.clear();
}

void Engine::feed(const std::vector<float>& samples) {
    std::lock_guard lock(mutex_);
    feedLocked(samples);
}

void Engine::feedLocked(const std::vector<float>& samples) {
    inbox_.insert(inbox_.end(), samples.begin(), samples.end());
    std::size_t taken = 0;
    try {
        while (inbox_.size() - taken >= static_cast<std::size_t>(stepLength)) {
            std::vector<float> chunk(inbox_.begin() + static_cast<std::ptrdiff_t>(taken),
                                     inbox_.begin() + static_cast<std::ptrdiff_t>(taken + stepLength));
            taken += stepLength;
            step(chunk);
        }
    } catch (...) {
        inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(taken));
        throw;
    }
    inbox_.erase(inbox_.begin(), inbox_.begin() + static_cast<std::ptrdiff_t>(taken));
}

void Engine::step(const std::vector<float>& samples) {
    if (!vad_ || !vadState_) return;
    const VadStreamResult result = vad_->processStreamingChunk(samples, *vadState_, segmentation_, true, 2);
    vadState_ = result.state;
    history_.insert(history_.end(), samples.begin(), samples.end());
    if (history_.size() > historyLength)
        history_.erase(history_.begin(), history_.end() - static_cast<std::ptrdiff_t>(historyLength));
    consumed_ += stepLength;
    if (speaking_) {
        utterance_.insert(utterance_.end(), samples.begin(), samples.end());
        sinceLastPartial_ += stepLength;
    }
    if (result.event && result.event->isEnd()) {
        settle();
        return;
    }
    if (result.event && result.event->isStart() && !speaking_) {
        speaking_ = true;
        const std::int64_t s = static_cast<std::int64_t>(result.event->time.value_or(0.0) * sampleRate);
        const std::int64_t historyStart = consumed_ - static_cast<std::int64_t>(history_.size());
        const std::int64_t stepStart = consumed_ - stepLength;
        const std::int64_t from = std::min(stepStart, std::max(s - leadIn, historyStart));
        utterance_.assign(history_.begin() + (from - historyStart), history_.end());
        sinceLastPartial_ = 0;
    }
    if (speaking_ && sinceLastPartial_ >= partialInterval) {
        sinceLastPartial_ = 0;
        std::string text = recognise(utterance_, false);
        if (!text.empty() && text != lastPartial_) {
            lastPartial_ = text;
            emit_(line("partial", "text", text));
        }
    }
}

void Engine::settle() {
    std::exception_ptr failure;
    if (utterance_.size() >= shortestFinal) {
        try {
            std::string text = recognise(utterance_, true);
            if (!text.empty()) {
                finals_.push_back(text);
                emit_(line("final", "text", text));
            }
        } catch (...) {
            failure = std::current_exception();
        }
    }
    speaking_ = false;
    utterance_.clear();
    lastPartial_.clear();
    sinceLastPartial_ = 0;
    if (failure) std::rethrow_exception(failure);
}

void Engine::finish() {
    std::lock_guard lock(mutex_);
    finishLocked();
}

void Engine::finishLocked() {
    if (!inbox_.empty()) {
        std::vector<float> chunk = std::move(inbox_);
        inbox_.clear();
        chunk.resize(stepLength, 0.0f);
        step(chunk);
    }
    if (speaking_ || !utterance_.empty()) settle();
}

void Engine::cancel() noexcept {
    std::lock_guard lock(mutex_);
    inbox_.clear();
    utterance_.clear();
    speaking_ = false;
}

std::string Engine::recognise(const std::vector<float>& samples, bool boost) {
    if (!asr_) return {};
    TdtDecoderState state = TdtDecoderState::make(asr_->decoderLayerCount());
    std::vector<float> audio = samples;
    if (audio.size() < shortestRecognitionInput) audio.resize(shortestRecognitionInput, 0.0f);
    const ASRResult result = asr_->transcribe(audio, state, std::nullopt);
    std::string textOut = text::trim(result.text);
    if (!boost || !boosting_ || !result.tokenTimings || result.tokenTimings->empty()) return textOut;
    auto output = boosting_->rescore(textOut, *result.tokenTimings, audio);
    if (!output) return textOut;
    return applying(*output, textOut, emit_);
}

// ------------------------------------------------------------- file requests

std::vector<float> Engine::readFile(const std::string& path) {
    if (auto problem = inputFileProblem(path)) throw zov::Error(*problem);
    return AudioConverter(std::nullopt, false).resampleAudioFile(std::filesystem::path(path));
}

JSONObject Engine::paragraphs(const std::string& path) {
    std::lock_guard lock(mutex_);
    prepareLocked();
    if (!asr_) throw EngineError("VantorSpeech", 1);
    std::vector<float> samples = readFile(path);
    const double duration = static_cast<double>(samples.size()) / sampleRate;
    JSONObject reply = JSONObject::object();
    reply["type"] = "paragraphs";
    if (samples.size() < shortestParagraphsFile) {
        reply["paragraphs"] = JSONObject::array();
        reply["durationSec"] = duration;
        return reply;
    }
    TdtDecoderState state = TdtDecoderState::make(asr_->decoderLayerCount());
    const ASRResult result = asr_->transcribe(std::move(samples), state, std::nullopt);
    reply["paragraphs"] = group(result.text, result.tokenTimings.value_or(std::vector<TokenTiming>{}));
    reply["durationSec"] = duration;
    return reply;
}

JSONObject Engine::transcribeFile(const std::string& path, const std::vector<std::string>& vocabulary) {
    std::lock_guard lock(mutex_);
    prepareLocked();
    configureVocabulary(vocabulary);
    const std::vector<float> samples = readFile(path);
    const auto started = Clock::now();
    std::string textOut = recognise(samples, true);
    JSONObject reply = JSONObject::object();
    reply["type"] = "result";
    reply["text"] = std::move(textOut);
    reply["secs"] = secondsSince(started);
    return reply;
}

JSONObject Engine::simulate(const std::string& path, const std::vector<std::string>& vocabulary) {
    std::lock_guard lock(mutex_);
    startLocked(vocabulary);
    const std::vector<float> samples = readFile(path);
    for (std::size_t offset = 0; offset < samples.size(); offset += simulateSlice) {
        const std::size_t end = std::min(samples.size(), offset + simulateSlice);
        feedLocked(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(offset),
                                      samples.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    const auto started = Clock::now();
    finishLocked();
    std::string joined;
    for (const auto& f : finals_) joined += (joined.empty() ? "" : " ") + f;
    JSONObject reply = JSONObject::object();
    reply["type"] = "result";
    reply["text"] = joined;
    reply["finals"] = finals_;
    reply["secs"] = secondsSince(started);
    return reply;
}

// ------------------------------------------------------------- paragraphs

JSONObject Engine::group(const std::string& recognised, const std::vector<TokenTiming>& tokenTimings) {
    const std::string textIn = text::isValidUtf8(recognised) ? recognised : text::sanitizeUtf8(recognised);
    struct Piece {
        std::size_t count;
        double start, end;
    };
    struct Word {
        std::string text;
        double start, end;
    };
    std::vector<Piece> pieces;
    pieces.reserve(tokenTimings.size());
    for (const auto& t : tokenTimings) {
        std::u32string kept;
        for (char32_t c : text::toUtf32(t.token))
            if (c != U'\u2581' && !text::isWhitespace(c)) kept += c;
        pieces.push_back({text::graphemeCount(text::fromUtf32(kept)), t.startTime, t.endTime});
    }
    std::vector<Word> wordList;
    std::size_t cursor = 0;
    for (const auto& tok : tokens(textIn)) {
        Word w{textIn.substr(tok.begin, tok.end - tok.begin), 0, 0};
        const double prevEnd = wordList.empty() ? 0.0 : wordList.back().end;
        const std::size_t need = text::graphemeCount(w.text);
        w.start = w.end = prevEnd;
        if (cursor < pieces.size()) {
            std::size_t sum = 0;
            std::optional<double> first, last;
            while (cursor < pieces.size()) {
                const Piece& p = pieces[cursor++];
                sum += p.count;
                if (p.count > 0) {
                    if (!first) first = p.start;
                    last = p.end;
                }
                if (sum >= need) break;
            }
            if (first) {
                w.start = *first;
                w.end = *last;
            }
        }
        wordList.push_back(std::move(w));
    }
    JSONObject out = JSONObject::array();
    std::vector<const Word*> current;
    auto close = [&] {
        if (current.empty()) return;
        std::string joined;
        for (const Word* w : current) joined += (joined.empty() ? "" : " ") + w->text;
        JSONObject p = JSONObject::object();
        p["text"] = joined;
        p["start"] = current.front()->start;
        p["end"] = current.back()->end;
        out.push_back(std::move(p));
        current.clear();
    };
    for (const auto& w : wordList) {
        if (!current.empty()) {
            const Word& last = *current.back();
            const bool pause = w.start - last.end >= 1.2;
            const char tail = last.text.empty() ? '\0' : last.text.back();
            const bool sentenceEnd = tail == '.' || tail == '?' || tail == '!';
            const bool longEnough = w.start - current.front()->start >= 25.0;
            if (pause || (sentenceEnd && longEnough)) close();
        }
        current.push_back(&w);
    }
    close();
    return out;
}

}  // namespace zov::speech::cli
