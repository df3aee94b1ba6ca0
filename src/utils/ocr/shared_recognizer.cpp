/*
 * Keeps one recognizer for the whole program, built on first use.
 */
#include "utils/ocr/shared_recognizer.h"

namespace lumecta::ocr {

LocalRecognizer& shared_recognizer() {
    // Local static: C++ constructs it once, thread-safely, then reuses it.
    static LocalRecognizer recognizer;
    return recognizer;
}

}  // namespace lumecta::ocr
