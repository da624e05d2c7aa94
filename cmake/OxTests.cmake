# ox_add_test_suites(<target> <prefix> [<cases left out>])
# CTest runs a test program one suite at a time, each suite in a process of its own: a process
# for every test case spent most of the suite's time starting programs (their libraries, Qt,
# the database engine), while a suite's cases share a fixture and are meant to run together.
# The suites are listed when the program is built; a test is named <prefix><suite>, and
# `ctest -R` picks suites while --gtest_filter picks cases within one. Cases matching the
# optional gtest pattern are left out of every suite (tests of their own run them).
function(ox_add_test_suites target prefix)
    set(exclude "")
    if(ARGC GREATER 2)
        set(exclude "${ARGV2}")
    endif()
    set(ctest_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_suites.cmake")
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND}
            -D "TEST_ENV=${OX_TEST_ENV}"
            -D "TEST_EXECUTABLE=$<TARGET_FILE:${target}>"
            -D "TEST_PREFIX=${prefix}"
            -D "TEST_TIMEOUT=600"
            -D "TEST_EXCLUDE=${exclude}"
            -D "CTEST_FILE=${ctest_file}"
            -P "${PROJECT_SOURCE_DIR}/cmake/OxListSuites.cmake"
        BYPRODUCTS "${ctest_file}"
        VERBATIM)
    # Before the first build the program has no list: CTest reports it as not built.
    set(include_file "${CMAKE_CURRENT_BINARY_DIR}/${target}_include.cmake")
    file(WRITE "${include_file}"
        "if(EXISTS \"${ctest_file}\")\n"
        "    include(\"${ctest_file}\")\n"
        "else()\n"
        "    add_test(${target}_NOT_BUILT ${target}_NOT_BUILT)\n"
        "endif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${include_file}")
endfunction()
