# Flags of the fuzzing build (KREL_FUZZ): every source of the project gets
# libFuzzer's coverage hooks and the address and undefined-behaviour checks,
# so a harness steers by and checks the very code the connector runs. Only the
# harness executables link libFuzzer itself (fuzz/CMakeLists.txt).
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "KREL_FUZZ needs clang for libFuzzer: configure with -DCMAKE_CXX_COMPILER=clang++-19")
endif()
# The code uses std::expected, which libstdc++ 12 offers to clang from 19 on
# (older ones do not announce the C++20 concepts it is written with).
if(CMAKE_CXX_COMPILER_VERSION VERSION_LESS 19)
  message(FATAL_ERROR "KREL_FUZZ needs clang 19 or later (std::expected); found ${CMAKE_CXX_COMPILER_VERSION}")
endif()
add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer
                    -fno-sanitize-recover=undefined)
add_link_options(-fsanitize=address,undefined)
