# Reading text from pictures with Tesseract's C++ API: the app's on-device
# recognition (`local_ocr`) and the provider stand-ins share this library.
pkg_check_modules(LOCAL_OCR_TESSERACT REQUIRED IMPORTED_TARGET tesseract lept)
add_library(lumecta_ocr STATIC
  ${CMAKE_SOURCE_DIR}/src/utils/ocr/text_reader.cpp
  ${CMAKE_SOURCE_DIR}/src/utils/ocr/page_layout.cpp
  ${CMAKE_SOURCE_DIR}/src/utils/ocr/picture_file.cpp)
target_include_directories(lumecta_ocr PUBLIC ${CMAKE_SOURCE_DIR}/src)
target_include_directories(lumecta_ocr SYSTEM PUBLIC ${LOCAL_OCR_TESSERACT_INCLUDE_DIRS})
# dlopen's symbol lookup finds the OpenMP runtime Tesseract brought in.
target_link_libraries(lumecta_ocr PUBLIC PkgConfig::LOCAL_OCR_TESSERACT ${CMAKE_DL_LIBS})
lumecta_warnings(lumecta_ocr)
target_link_libraries(lumecta_core PUBLIC lumecta_ocr)
