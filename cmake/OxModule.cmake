# Shared build conventions: warnings, sanitizers and one library target per module folder.

add_library(ox_warnings INTERFACE)
target_compile_options(ox_warnings INTERFACE
    -Wall -Wextra -Wpedantic -Wshadow -Wnon-virtual-dtor -Wcast-align
    -Woverloaded-virtual -Wnull-dereference -Wformat=2 -Wimplicit-fallthrough)
if(OX_WERROR)
    target_compile_options(ox_warnings INTERFACE -Werror)
endif()

# Line tables only in place of full debug information, in optimised builds and in test
# programs: backtraces, profiles and sanitizer reports keep their file and line, and the rest
# costs a fifth to a third of the compile time. -DOX_FULL_DEBUG=ON for a debugger.
option(OX_FULL_DEBUG "Full debug information in optimised builds and test programs" OFF)
if(NOT OX_FULL_DEBUG)
    add_compile_options($<$<CONFIG:RelWithDebInfo>:-g1>)
endif()
# What test programs compile with besides the warnings.
add_library(ox_test_options INTERFACE)
if(NOT OX_FULL_DEBUG)
    target_compile_options(ox_test_options INTERFACE $<$<CONFIG:Debug>:-g1>)
endif()
# The tests' own code unoptimised in optimised builds: the code under test is in the
# libraries, which keep their flags, and the test programs compile in about half the time
# -O2 takes (a sixth less than at -O1).
set(OX_TEST_OPTIMIZATION -O0 CACHE STRING
    "Optimisation of the test programs' own code in optimised builds (empty: the build type's)")
if(OX_TEST_OPTIMIZATION)
    target_compile_options(ox_test_options INTERFACE
        $<$<CONFIG:RelWithDebInfo,Release,MinSizeRel>:${OX_TEST_OPTIMIZATION}>)
endif()

# The linker: mold, else lld, where installed; they link a test program several times faster
# than the system's ld.bfd. -DOX_LINKER=bfd|lld|mold chooses one.
set(OX_LINKER "" CACHE STRING "Linker (bfd, lld, mold); empty: the fastest one installed")
set(_ox_linker ${OX_LINKER})
if(NOT _ox_linker)
    include(CheckLinkerFlag)
    foreach(candidate mold lld)
        check_linker_flag(CXX -fuse-ld=${candidate} OX_HAVE_LD_${candidate})
        if(OX_HAVE_LD_${candidate})
            set(_ox_linker ${candidate})
            break()
        endif()
    endforeach()
endif()
if(_ox_linker)
    add_link_options(-fuse-ld=${_ox_linker})
    message(STATUS "Linker: ${_ox_linker}")
endif()

include(${CMAKE_CURRENT_LIST_DIR}/Precompiled.cmake)

# Unity builds: a target's files are compiled a batch at a time, so the headers they share
# are parsed once per batch instead of once per file.
option(OX_UNITY "Compile the files of each target in batches (-DOX_UNITY=OFF while iterating on a few files)" ON)
set(OX_UNITY_BATCH 16 CACHE STRING "Files per batch of a unity build")
function(ox_unity target)
    if(OX_UNITY)
        set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${OX_UNITY_BATCH})
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            # GCC takes every file of a batch for a header: a test fixture in an anonymous
            # namespace would be an error there (a batch is still one translation unit).
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
endfunction()

if(OX_SANITIZE AND OX_TSAN)
    message(FATAL_ERROR "OX_SANITIZE and OX_TSAN cannot be combined")
endif()
if(OX_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
endif()
if(OX_FUZZ)
    if(NOT OX_SANITIZE OR NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
        message(FATAL_ERROR "OX_FUZZ needs clang and OX_SANITIZE")
    endif()
    # Each fuzz target gives coverage to the libraries it fuzzes (ox_fuzz_coverage); every
    # library would make some of them compile for minutes.
endif()
function(ox_fuzz_coverage)
    foreach(t ${ARGN})
        target_compile_options(${t} PRIVATE -fsanitize=fuzzer-no-link)
        # clang takes a precompiled header only from a compile with the same instrumentation.
        set_target_properties(${t} PROPERTIES DISABLE_PRECOMPILE_HEADERS ON)
    endforeach()
endfunction()
if(OX_TSAN)
    add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
    add_link_options(-fsanitize=thread)
endif()

# The environment every test runs in. Sanitizer runs: the embedded database engine keeps
# allocations for the life of the process and locks in ways ThreadSanitizer cannot follow.
# intercept_tls_get_addr=0: the runtimes up to GCC 13 and LLVM 16 take a thread's dynamic TLS
# block (the engine's, made with malloc) that happens to start 16 bytes into a page for one
# with an old glibc header, read a garbage size before it and die mapping its shadow ("failed
# to allocate 0x1ec9... bytes", errno 12). Without the interception malloc's own shadow reset
# covers those blocks.
set(OX_TEST_ENV ${CMAKE_BINARY_DIR}/ox-test-env)
set(_ox_env "export QT_QPA_PLATFORM=offscreen LANG=ru_RU.UTF-8\n")
if(OX_SANITIZE)
    string(APPEND _ox_env
        "export LSAN_OPTIONS='suppressions=${PROJECT_SOURCE_DIR}/tech/db/lsan.supp'\n")
endif()
if(OX_TSAN)
    string(APPEND _ox_env "export TSAN_OPTIONS='detect_deadlocks=0 intercept_tls_get_addr=0 "
        "suppressions=${PROJECT_SOURCE_DIR}/tech/db/tsan.supp'\n")
endif()
file(WRITE ${OX_TEST_ENV} "#!/bin/sh\n${_ox_env}exec \"$@\"\n")
# The placement tests (label wm) run on the virtual display with a window manager that
# scripts/with-wm.sh starts and names in OX_WM_DISPLAY; without one they are skipped.
set(OX_WM_TEST_ENV ${CMAKE_BINARY_DIR}/ox-wm-test-env)
string(REPLACE "QT_QPA_PLATFORM=offscreen" "QT_QPA_PLATFORM=xcb DISPLAY=\"$OX_WM_DISPLAY\""
    _ox_wm_env "${_ox_env}")
file(WRITE ${OX_WM_TEST_ENV} "#!/bin/sh\n"
    "if [ -z \"$OX_WM_DISPLAY\" ]; then\n"
    "    echo 'No virtual display with a window manager: bash scripts/with-wm.sh ctest -L wm'\n"
    "    exit 77\n"
    "fi\n"
    "${_ox_wm_env}exec \"$@\"\n")
foreach(script ${OX_TEST_ENV} ${OX_WM_TEST_ENV})
    file(CHMOD ${script} PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ
        GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
endforeach()
include(${CMAKE_CURRENT_LIST_DIR}/OxTests.cmake)

# ox_module(<target> [VISUAL] [DEPS <public libs>...] [PRIVATE_DEPS <libs>...] [TEST_DEPS <libs>...])
# Builds every .cpp of the calling folder into one shared library (module libraries record
# the steps of their init functions during static initialisation, which static archives
# would drop).
# Tests in tests/*.cpp become <target>_tests; CTest runs each suite of it on its own.
# VISUAL marks a library of windows: it links Qt Widgets and runs moc; only a visual library
# may link Qt Widgets or another visual library (ox_check_visual_boundary).
# Target names: a module under mod/ is named after its folder (the deliverable's name); any
# other folder by its path with "_" for "/" (tech/core -> tech_core, lib/zlib -> lib_zlib).
function(ox_module name)
    cmake_parse_arguments(M "VISUAL" "" "DEPS;PRIVATE_DEPS;TEST_DEPS" ${ARGN})
    file(GLOB srcs CONFIGURE_DEPENDS
        ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/*.h)
    set(cpps ${srcs})
    list(FILTER cpps INCLUDE REGEX "\\.cpp$")
    if(NOT cpps)
        message(FATAL_ERROR "${name}: no sources in ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
    add_library(${name} SHARED ${srcs})
    ox_unity(${name})
    if(M_VISUAL)
        set_target_properties(${name} PROPERTIES AUTOMOC ON OX_VISUAL ON)
        list(APPEND M_DEPS Qt6::Widgets)
    endif()
    # Every module library is published to workstations (see app/oxelMaster).
    set_property(GLOBAL APPEND PROPERTY OX_MODULE_LIBRARIES ${name})
    target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PUBLIC ${M_DEPS} PRIVATE ox_warnings ${M_PRIVATE_DEPS})
    if(M_VISUAL)
        ox_precompile(${name} ui)
    else()
        ox_precompile(${name} lib)
    endif()
    # Every symbol a module needs must come from the modules it names, so the link graph is
    # the whole truth about layering (sanitizer run-times resolve from the program instead).
    if(NOT OX_SANITIZE AND NOT OX_TSAN)
        target_link_options(${name} PRIVATE -Wl,--no-undefined)
    endif()
    if(OX_BUILD_TESTS AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/tests)
        file(GLOB tsrcs CONFIGURE_DEPENDS
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/*.h)
        if(NOT tsrcs)
            message(FATAL_ERROR "${name}: empty tests folder")
        endif()
        add_executable(${name}_tests ${tsrcs})
        ox_unity(${name}_tests)
        if(M_VISUAL)
            set_target_properties(${name}_tests PROPERTIES AUTOMOC ON OX_VISUAL ON)
        endif()
        target_link_libraries(${name}_tests PRIVATE ${name} ${M_TEST_DEPS} testing
            GTest::gtest GTest::gmock testing_main ox_warnings ox_test_options)
        if(M_VISUAL)
            ox_precompile(${name}_tests uitest)
        else()
            ox_precompile(${name}_tests test)
        endif()
        target_compile_definitions(${name}_tests PRIVATE
            OX_TEST_DATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/tests/data")
        set(looks FALSE)
        set(placement FALSE)
        set(themes FALSE)
        if(M_VISUAL)
            foreach(f ${tsrcs})
                file(READ ${f} content)
                if(content MATCHES "WindowLooks")
                    set(looks TRUE)
                endif()
                if(content MATCHES "PlacementTest")
                    set(placement TRUE)
                endif()
                if(content MATCHES "DesktopThemeTest")
                    set(themes TRUE)
                endif()
            endforeach()
        endif()
        if(looks)
            # The screenshot tests below run the WindowLooks cases; the suites leave them out.
            ox_add_test_suites(${name}_tests "${name}." "*WindowLooks*")
        else()
            ox_add_test_suites(${name}_tests "${name}.")
        endif()
        if(looks)
            # The windows in the three looks (ctest -L screenshots): the program's WindowLooks
            # tests check each window and leave its pictures in screenshots/<look>/.
            foreach(look default 11pt dark-2x)
                add_test(NAME ${name}.screenshots.${look}
                    COMMAND ${OX_TEST_ENV} $<TARGET_FILE:${name}_tests> --gtest_filter=*WindowLooks*)
                set_tests_properties(${name}.screenshots.${look} PROPERTIES
                    LABELS screenshots
                    TIMEOUT 600
                    ENVIRONMENT "OX_UI_VARIANT=${look};OX_SCREENSHOT_DIR=${CMAKE_BINARY_DIR}/screenshots/${look}")
            endforeach()
        endif()
        if(placement)
            # Where the windows stand under a window manager (ctest -L wm): the program's
            # *PlacementTest suites, which also run offscreen with the others, on the virtual
            # display at scale 1 and in the dark look at scale 2, one program at a time.
            foreach(look default dark-2x)
                add_test(NAME ${name}.wm.${look}
                    COMMAND ${OX_WM_TEST_ENV} $<TARGET_FILE:${name}_tests> --gtest_filter=*PlacementTest.*)
                set_tests_properties(${name}.wm.${look} PROPERTIES
                    LABELS wm
                    TIMEOUT 600
                    RESOURCE_LOCK wm-display
                    SKIP_RETURN_CODE 77
                    ENVIRONMENT "OX_UI_VARIANT=${look}")
            endforeach()
        endif()
        if(themes)
            # The program's *DesktopThemeTest suites, which also run offscreen with the others,
            # on the virtual display under the platform theme Qt takes on GNOME, XFCE and MATE.
            add_test(NAME ${name}.wm.gtk3
                COMMAND ${OX_WM_TEST_ENV} $<TARGET_FILE:${name}_tests> --gtest_filter=*DesktopThemeTest.*)
            set_tests_properties(${name}.wm.gtk3 PROPERTIES
                LABELS wm
                TIMEOUT 600
                RESOURCE_LOCK wm-display
                SKIP_RETURN_CODE 77
                ENVIRONMENT "OX_UI_VARIANT=gtk3")
        endif()
    endif()
endfunction()

# Fails the configuration when a library that is not VISUAL, or its tests, links, directly or
# through other libraries, Qt Widgets or a visual library: the windows stay above the rest.
function(ox_check_visual_boundary)
    get_property(modules GLOBAL PROPERTY OX_MODULE_LIBRARIES)
    foreach(m ${modules})
        get_target_property(visual ${m} OX_VISUAL)
        if(visual)
            continue()
        endif()
        set(pending ${m})
        if(TARGET ${m}_tests)
            list(APPEND pending ${m}_tests)
        endif()
        set(seen "")
        while(pending)
            list(POP_FRONT pending t)
            string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" t "${t}")
            if(t MATCHES "^Qt[6]?::(Widgets|PrintSupport|OpenGLWidgets)$")
                message(FATAL_ERROR "${m} is not a visual library but links ${t}")
            endif()
            if(t IN_LIST seen OR NOT TARGET ${t})
                continue()
            endif()
            list(APPEND seen ${t})
            get_target_property(tv ${t} OX_VISUAL)
            if(tv)
                message(FATAL_ERROR "${m} is not a visual library but links ${t}")
            endif()
            get_target_property(type ${t} TYPE)
            set(links "")
            if(NOT type STREQUAL "INTERFACE_LIBRARY")
                get_target_property(direct ${t} LINK_LIBRARIES)
                if(direct)
                    list(APPEND links ${direct})
                endif()
            endif()
            get_target_property(iface ${t} INTERFACE_LINK_LIBRARIES)
            if(iface)
                list(APPEND links ${iface})
            endif()
            list(APPEND pending ${links})
        endwhile()
    endforeach()
endfunction()

# `cmake --build build --target format` rewrites the sources with the project's .clang-format.
find_program(CLANG_FORMAT clang-format)
if(CLANG_FORMAT)
    add_custom_target(format
        COMMAND git ls-files -z -- *.cpp *.h | xargs -0 ${CLANG_FORMAT} -i --style=file
        WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        COMMENT "Formatting sources"
        VERBATIM)
endif()
