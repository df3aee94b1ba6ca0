#pragma once

#include "utils/ocr/local_ocr.h"

namespace lumecta::ocr {

// The program's one recognizer, shared by the `local_ocr` command and the local
// recognition server, so that each language set's engine is loaded once.
LocalRecognizer& shared_recognizer();

}  // namespace lumecta::ocr
