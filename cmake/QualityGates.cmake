# Sanitizer and fuzzing builds.
#
#   -DTESSALOOM_SANITIZE=address,undefined   every target built and linked with these sanitizers;
#                                            UBSan findings abort, so a test that meets one fails
#   -DTESSALOOM_SANITIZE=thread              ThreadSanitizer (the thread tests, label "threads")
#   -DTESSALOOM_FUZZ=ON                      (clang) the libFuzzer targets of fuzz/; every target is
#                                            built with libFuzzer's coverage, so the tests of the
#                                            same build tree share the fuzzers' objects

set(TESSALOOM_SANITIZE "" CACHE STRING "Comma-separated -fsanitize= list for every target")
option(TESSALOOM_FUZZ "Build the libFuzzer targets (clang)" OFF)

if(TESSALOOM_SANITIZE)
    add_compile_options(-fsanitize=${TESSALOOM_SANITIZE} -fno-omit-frame-pointer -g)
    add_link_options(-fsanitize=${TESSALOOM_SANITIZE})
    if(TESSALOOM_SANITIZE MATCHES "undefined")
        add_compile_options(-fno-sanitize-recover=undefined)
    endif()
endif()

if(TESSALOOM_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "TESSALOOM_FUZZ needs clang (-DCMAKE_CXX_COMPILER=clang++)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link)
endif()
