# Fails when a C++ source of the repository is not formatted by its .clang-format.
#   cmake -DCLANG_FORMAT=<clang-format> -DROOT=<repo> -P check_format.cmake
if(NOT CLANG_FORMAT)
    message(FATAL_ERROR "clang-format was not found: install it (bash scripts/setup-debian.sh "
        "does) and configure the build again")
endif()
set(sources "")
foreach(dir src tests tools bench fuzz)
    file(GLOB_RECURSE found "${ROOT}/${dir}/*.h" "${ROOT}/${dir}/*.cpp")
    list(APPEND sources ${found})
endforeach()
execute_process(COMMAND ${CLANG_FORMAT} --dry-run --Werror ${sources}
    RESULT_VARIABLE result ERROR_VARIABLE errors)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "Not formatted (run clang-format -i on these files):\n${errors}")
endif()
