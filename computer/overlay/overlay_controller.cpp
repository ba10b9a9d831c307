#include "computer/overlay/overlay_controller.hpp"

namespace zov::computer {

DictationOverlayController::CaretProvider DictationOverlayController::caretProvider;
DictationOverlayController::StyleProvider DictationOverlayController::styleProvider;
DictationOverlayController::IndexProvider DictationOverlayController::indexProvider;
DictationOverlayController::TextProvider DictationOverlayController::textProvider;

}  // namespace zov::computer
