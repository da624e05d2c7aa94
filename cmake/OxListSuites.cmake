# Run after a test program is built: lists its test suites and writes a CTest file with one
# test per suite. Variables: TEST_ENV, TEST_EXECUTABLE, TEST_PREFIX, TEST_TIMEOUT, CTEST_FILE,
# TEST_EXCLUDE (a gtest pattern of cases left out; may be empty).
cmake_minimum_required(VERSION 3.25)
execute_process(
    COMMAND "${TEST_ENV}" "${TEST_EXECUTABLE}" --gtest_list_tests
    OUTPUT_VARIABLE listing
    ERROR_VARIABLE errors
    RESULT_VARIABLE result
    TIMEOUT 60)
if(NOT result EQUAL 0)
    message(FATAL_ERROR "${TEST_EXECUTABLE} --gtest_list_tests failed (${result}):\n${errors}")
endif()

# Suite lines start in the first column ("Suite." or "Prefix/Suite.  # TypeParam = ..."), their
# tests follow indented. A suite of disabled tests only (a child process's entry point that
# its parent test runs) gets no test of its own.
string(REPLACE ";" "\\;" listing "${listing}")
string(REPLACE "\n" ";" lines "${listing}")
set(suites "")
set(suite "")
foreach(line IN LISTS lines)
    if(line MATCHES "^([^ #][^ ]*)\\.( .*)?$")
        set(suite "${CMAKE_MATCH_1}")
    elseif(line MATCHES "^  ([^ ]+)" AND suite AND NOT suite MATCHES "^DISABLED_|/DISABLED_")
        if(NOT CMAKE_MATCH_1 MATCHES "^DISABLED_" AND NOT suite IN_LIST suites)
            list(APPEND suites "${suite}")
        endif()
    endif()
endforeach()

set(content "")
foreach(suite IN LISTS suites)
    set(name "${TEST_PREFIX}${suite}")
    set(filter "${suite}.*")
    if(TEST_EXCLUDE)
        string(APPEND filter "-${TEST_EXCLUDE}")
    endif()
    string(APPEND content
        "add_test([==[${name}]==] \"${TEST_ENV}\" \"${TEST_EXECUTABLE}\" [==[--gtest_filter=${filter}]==])\n"
        "set_tests_properties([==[${name}]==] PROPERTIES TIMEOUT ${TEST_TIMEOUT})\n")
endforeach()
file(WRITE "${CTEST_FILE}" "${content}")
