# Our own targets build with warnings as errors; third-party headers are included
# as system headers so that their warnings do not stop the build.
function(lumecta_warnings target)
  target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Wall -Wextra -Wpedantic -Wshadow
    -Wnon-virtual-dtor -Wcast-align -Wunused -Woverloaded-virtual
    -Wformat=2 -Werror>)
endfunction()
