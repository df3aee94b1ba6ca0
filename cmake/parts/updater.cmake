# The updater (src/shell/plugins/updater) checks Ed25519 signatures with libsodium
# and reads its endpoint and verification key from the deployment file.
pkg_check_modules(SODIUM REQUIRED IMPORTED_TARGET libsodium)
target_link_libraries(lumecta_core PUBLIC PkgConfig::SODIUM)

file(READ "${LUMECTA_DEPLOYMENT}" LUMECTA_DEPLOYMENT_TEXT)
string(JSON LUMECTA_UPDATE_ENDPOINT GET "${LUMECTA_DEPLOYMENT_TEXT}" update_endpoint)
string(JSON LUMECTA_UPDATE_PUBLIC_KEY GET "${LUMECTA_DEPLOYMENT_TEXT}" update_public_key)
foreach(value IN ITEMS "${LUMECTA_UPDATE_ENDPOINT}" "${LUMECTA_UPDATE_PUBLIC_KEY}")
  if(NOT value MATCHES "^[A-Za-z0-9:/._=+%?&-]+$")
    message(FATAL_ERROR "update_endpoint and update_public_key in ${LUMECTA_DEPLOYMENT} must be plain addresses and Base64")
  endif()
endforeach()
set_property(DIRECTORY ${CMAKE_SOURCE_DIR} APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${LUMECTA_DEPLOYMENT}")
file(CONFIGURE OUTPUT ${CMAKE_BINARY_DIR}/generated/update_deployment.h CONTENT
"#pragma once
// Generated from the deployment file at configure time.
namespace lumecta::plugins::updater {
inline constexpr const char* kUpdateEndpoint = \"${LUMECTA_UPDATE_ENDPOINT}\";
inline constexpr const char* kUpdatePublicKey = \"${LUMECTA_UPDATE_PUBLIC_KEY}\";
}  // namespace lumecta::plugins::updater
")
