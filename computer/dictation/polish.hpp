#pragma once
// The fast rule-only clean-up of raw speech: fillers, stutters, spacing around
// punctuation, a lone "i" and sentence starts. Never rewords. Pure; any thread.
#include <string>

namespace zov::computer::DictationPolish {

std::string polish(const std::string& text, bool startsSentence);
// True when the trimmed text ends with . ! or ? and then only closing quotes
// and brackets.
bool endsSentence(const std::string& text);

}  // namespace zov::computer::DictationPolish
