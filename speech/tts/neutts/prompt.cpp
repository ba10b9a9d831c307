#include "speech/tts/neutts/prompt.hpp"

#include <nlohmann/json.hpp>

#include "platform/base/util.hpp"
#include "platform/text/text.hpp"
#include "speech/tts/neutts/constants.hpp"

namespace zov::speech {

namespace C = NeuTtsConstants;

namespace {

template <std::size_t N>
std::string joined(const std::array<std::string_view, N>& list) {
    std::string out;
    for (auto s : list) out += (out.empty() ? "" : ", ") + std::string(s);
    return out;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to) {
    for (std::size_t at = 0; (at = s.find(from, at)) != std::string::npos; at += to.size()) s.replace(at, from.size(), to);
}

}  // namespace

PromptError::PromptError(Kind kind, std::string message, std::string name, std::int64_t length, std::int64_t limit)
    : zov::Error(std::move(message)), kind_(kind), name_(std::move(name)), length_(length), limit_(limit) {}

PromptError PromptError::unknownSpeaker(std::string name) {
    return {Kind::unknownSpeaker, "Unknown speaker '" + name + "'. Available: " + joined(C::speakers), name, 0, 0};
}
PromptError PromptError::unknownEmotion(std::string name) {
    return {Kind::unknownEmotion, "Unknown emotion '" + name + "'. Available: " + joined(C::emotions), name, 0, 0};
}
PromptError PromptError::missingSpecialToken(std::string token) {
    return {Kind::missingSpecialToken, "Special token " + token + " missing from tokenizer vocabulary", token, 0, 0};
}
PromptError PromptError::promptTooLong(std::int64_t length, std::int64_t limit) {
    return {Kind::promptTooLong,
            "Prompt is " + std::to_string(length) + " tokens; prefill window is " + std::to_string(limit) +
                ". Use shorter text.",
            {}, length, limit};
}

SpeakerReference SpeakerReference::read(const std::filesystem::path& file) {
    const auto doc = nlohmann::json::parse(readFile(file));
    const std::string where = "Speaker sample " + file.filename().string() + ": ";
    if (!doc.is_object()) throw SpeakerSampleError(where + "not an object");
    const auto codes = doc.find("codes");
    const auto text = doc.find("text");
    if (codes == doc.end() || !codes->is_array()) throw SpeakerSampleError(where + "\"codes\" is not an array");
    if (text == doc.end() || !text->is_string()) throw SpeakerSampleError(where + "\"text\" is not a string");
    SpeakerReference ref;
    ref.text = text->get<std::string>();
    ref.codes.reserve(codes->size());
    for (const auto& c : *codes) {
        if (!c.is_number_integer()) throw SpeakerSampleError(where + "a code is not an integer");
        // A code outside the codebook would name a token that is not speech.
        const bool inRange = c.is_number_unsigned() ? c.get<std::uint64_t>() < std::uint64_t(C::codebookSize)
                                                    : c.get<std::int64_t>() >= 0 && c.get<std::int64_t>() < C::codebookSize;
        if (!inRange) throw SpeakerSampleError(where + "code " + c.dump() + " outside 0 to 65535");
        ref.codes.push_back(c.get<std::int64_t>());
    }
    return ref;
}

std::string SpeakerReference::json() const { return nlohmann::json{{"codes", codes}, {"text", text}}.dump(); }

namespace NeuTtsPrompt {

std::string normalize(std::string_view input) {
    std::string s(input);
    replaceAll(s, "\u2018", "'");
    replaceAll(s, "\u2019", "'");
    replaceAll(s, "\u201C", "\"");
    replaceAll(s, "\u201D", "\"");
    return text::nfkc(s);
}

std::int64_t specialToken(const NeuTtsBpeTokenizer& tokenizer, const std::string& token) {
    const auto id = tokenizer.tokenId(token);
    if (!id) throw PromptError::missingSpecialToken(token);
    return *id;
}

std::vector<std::int64_t> buildIds(const NeuTtsBpeTokenizer& tokenizer, std::string_view text,
                                   const SpeakerReference& reference, const std::string& emotion) {
    if (!C::contains(C::emotions, emotion)) throw PromptError::unknownEmotion(emotion);
    const std::string transcript = normalize(reference.text);
    const std::string spoken = normalize(text);
    std::vector<std::int64_t> textIds;
    if (emotion == "neutral") {
        textIds = tokenizer.encode(transcript + " " + spoken);
    } else {
        const std::int64_t marker = specialToken(tokenizer, "<|" + text::toUpper(emotion) + "|>");
        textIds = tokenizer.encode(transcript);
        textIds.push_back(marker);
        const auto rest = tokenizer.encode(spoken);
        textIds.insert(textIds.end(), rest.begin(), rest.end());
    }
    const std::int64_t speech0 = specialToken(tokenizer, "<|speech_0|>");
    const std::int64_t start = specialToken(tokenizer, "<|TEXT_PROMPT_START|>");
    const std::int64_t end = specialToken(tokenizer, "<|TEXT_PROMPT_END|>");
    const std::int64_t generation = specialToken(tokenizer, "<|SPEECH_GENERATION_START|>");

    std::vector<std::int64_t> ids;
    ids.reserve(textIds.size() + reference.codes.size() + 3);
    ids.push_back(start);
    ids.insert(ids.end(), textIds.begin(), textIds.end());
    ids.push_back(end);
    ids.push_back(generation);
    for (std::int64_t code : reference.codes) ids.push_back(speech0 + code);
    if (ids.size() > std::size_t(C::prefillLength))
        throw PromptError::promptTooLong(std::int64_t(ids.size()), C::prefillLength);
    return ids;
}

std::vector<std::int64_t> extractCodes(const NeuTtsBpeTokenizer& tokenizer, const std::vector<std::int64_t>& ids) {
    const std::int64_t speech0 = specialToken(tokenizer, "<|speech_0|>");
    std::vector<std::int64_t> codes;
    codes.reserve(ids.size());
    for (std::int64_t id : ids) {
        const std::int64_t d = id - speech0;
        if (d >= 0 && d < C::codebookSize) codes.push_back(d);
    }
    return codes;
}

}  // namespace NeuTtsPrompt
}  // namespace zov::speech
