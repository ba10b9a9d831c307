#include "computer/insert/dictation_insert.hpp"

namespace zov::computer {

DictationInsert::PageSink DictationInsert::pageSink;

}  // namespace zov::computer
