#pragma once
// The recognition engines of file transcription: zov-speech's long-form
// recogniser when it sits beside zov-computer, else the bridge's speech
// recogniser with a file request.
#include "computer/bridge/dictation.hpp"
#include "computer/media/media.hpp"

#include <memory>

namespace zov::computer {

// Sends the file to zov-speech's "paragraphs" request.
Transcriber::Engine longFormEngine(std::filesystem::path speechProgram);
// Recognises the file with the recogniser: authorisation, availability and
// on-device checks (codes 2, 3, 4), the first final result's words grouped.
Transcriber::Engine recognizerEngine(std::shared_ptr<SpeechRecognizer> recognizer);
// Both, as this machine offers them.
void installTranscriptionEngines();

}  // namespace zov::computer
