# The local recognition server (src/utils/local_server) listens with the same hardened
# HTTP listener as the own service; the command line renders PDF pages with poppler.
target_link_libraries(lumecta_core PUBLIC lumecta_http_listener)
# Addresses are read with GIO's address type, which works the same on every platform.
# Its headers sit in GLib's include folder, which the core has already.
pkg_check_modules(LOCAL_SERVER_GIO REQUIRED gio-2.0)
target_link_libraries(lumecta_core PUBLIC ${LOCAL_SERVER_GIO_LINK_LIBRARIES})
pkg_check_modules(LOCAL_SERVER_POPPLER REQUIRED IMPORTED_TARGET poppler-cpp)
target_link_libraries(lumecta_core PUBLIC PkgConfig::LOCAL_SERVER_POPPLER)
