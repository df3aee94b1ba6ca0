# On-device text recognition (`local_ocr`) runs Tesseract through its C++ API.
pkg_check_modules(LOCAL_OCR_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
target_include_directories(lumecta_core SYSTEM PRIVATE ${LOCAL_OCR_TESSERACT_INCLUDE_DIRS})
target_link_libraries(lumecta_core PUBLIC PkgConfig::LOCAL_OCR_TESSERACT)
