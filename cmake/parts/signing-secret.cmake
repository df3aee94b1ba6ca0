# The signing secret reaches the program only as masked pieces in a source
# generated at build time from the deployment file (LUMECTA_DEPLOYMENT); the
# generated file lives in the build folder and is never committed.
set(LUMECTA_SECRET_SOURCE ${CMAKE_BINARY_DIR}/generated/lumecta_secret_pieces.cpp)
add_custom_command(
  OUTPUT ${LUMECTA_SECRET_SOURCE}
  COMMAND ${CMAKE_COMMAND} -DDEPLOYMENT=${LUMECTA_DEPLOYMENT} -DOUTPUT=${LUMECTA_SECRET_SOURCE}
          -P ${CMAKE_SOURCE_DIR}/tools/generate_secret_pieces.cmake
  DEPENDS ${LUMECTA_DEPLOYMENT} ${CMAKE_SOURCE_DIR}/tools/generate_secret_pieces.cmake
  COMMENT "Generating the masked signing secret"
  VERBATIM)
target_sources(lumecta_core PRIVATE ${LUMECTA_SECRET_SOURCE})
