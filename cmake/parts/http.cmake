# The views' HTTP client (src/shell/plugins/http) performs requests with libcurl.
# Version 7.85 is the first with the protocol allow-lists given as text.
find_package(CURL 7.85 REQUIRED)
target_link_libraries(lumecta_core PUBLIC CURL::libcurl)
