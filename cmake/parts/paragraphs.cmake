# The native paragraph builder's script table (src/utils/paragraphs/script_table.json,
# derived from the views' language identifier and checked against it by the views'
# unit tests), embedded in the core as text. A changed table configures again.
set(PARAGRAPH_SCRIPT_TABLE ${CMAKE_SOURCE_DIR}/src/utils/paragraphs/script_table.json)
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${PARAGRAPH_SCRIPT_TABLE})
file(READ ${PARAGRAPH_SCRIPT_TABLE} PARAGRAPH_SCRIPT_TABLE_TEXT)
if(PARAGRAPH_SCRIPT_TABLE_TEXT MATCHES "\\)table\"")
  message(FATAL_ERROR "${PARAGRAPH_SCRIPT_TABLE} holds the raw-string delimiter )table\"")
endif()
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/paragraph_script_table.cpp CONTENT
"// Generated from src/utils/paragraphs/script_table.json by cmake/parts/paragraphs.cmake; do not edit.
namespace lumecta::paragraphs {
extern const char* const kScriptTableJson;
const char* const kScriptTableJson = R\"table(@PARAGRAPH_SCRIPT_TABLE_TEXT@)table\";
}  // namespace lumecta::paragraphs
" @ONLY)
target_sources(lumecta_core PRIVATE ${CMAKE_BINARY_DIR}/generated/paragraph_script_table.cpp)
