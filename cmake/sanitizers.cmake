# Builds for finding faults: the sanitizer build of the whole suite, and the fuzz
# build (clang's libFuzzer), which instruments every library for coverage.
option(KVX_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
option(KVX_FUZZ "Build the fuzz targets of fuzz/ (clang only; implies the sanitizers)" OFF)

if(KVX_FUZZ AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KVX_FUZZ needs clang's libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++")
endif()
if(KVX_SANITIZE OR KVX_FUZZ)
  # Any finding ends the program, so a test or a fuzz run fails on it.
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all
                      -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
  # An index past a string's end aborts too, also within the capacity the
  # allocation leaves behind it, where the address sanitizer sees nothing.
  add_compile_definitions(_GLIBCXX_ASSERTIONS)
endif()
if(KVX_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
