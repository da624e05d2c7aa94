# Precompiled headers: the standard library, Qt Widgets and GoogleTest headers that nearly
# every file of a target family includes are parsed once per family, not once per file.
#
# ox_precompile(<target> <family>)
# Each family's header is compiled once, by a donor target of its own that has the family's
# code model and flags but no definitions of a target, and every target of the family reuses
# it (a header per target would cost a compile of its own in each). Families:
#   lib     module libraries (position-independent code)
#   ui      visual libraries (Qt's flags)
#   test    test programs of non-visual libraries (position-independent executables, line
#           tables only)
#   uitest  test programs of visual libraries
# A header is only used by a compile whose flags match its donor's; -Winvalid-pch (with
# -Werror) turns a mismatch into an error instead of a silent slow build.
# -DOX_PCH=OFF builds without them, which shows a file that misses an include of its own.
#
# GCC 12 drops the warning state of the system headers it precompiles: code of the standard
# library inlined into a test then raises its known false positives (-Warray-bounds on
# std::string), and the saving is small besides (a tenth of a window's compile, less for a
# test's). With GCC before 13 the headers are off unless asked for.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
    set(_ox_pch_default OFF)
else()
    set(_ox_pch_default ON)
endif()
option(OX_PCH "Precompile the standard library, Qt and GoogleTest headers per target family"
    ${_ox_pch_default})

set(_ox_pch_std
    <algorithm> <atomic> <chrono> <cstdint> <cstdio> <cstring> <filesystem> <functional> <map>
    <memory> <mutex> <optional> <string> <string_view> <thread> <utility> <vector>)
# The Qt headers most windows include (the whole QtWidgets module header would make a
# precompiled header that takes longer to load than these take to parse).
set(_ox_pch_qt
    <QAction> <QApplication> <QComboBox> <QDialog> <QDialogButtonBox> <QHBoxLayout> <QKeyEvent>
    <QLabel> <QLineEdit> <QMenu> <QPainter> <QPushButton> <QToolBar> <QToolButton>
    <QVBoxLayout>)
set(OX_PCH_HEADERS_lib ${_ox_pch_std})
set(OX_PCH_HEADERS_ui ${_ox_pch_std} ${_ox_pch_qt})
set(OX_PCH_HEADERS_test ${_ox_pch_std} <gtest/gtest.h>)
set(OX_PCH_HEADERS_uitest ${_ox_pch_std} ${_ox_pch_qt} <gtest/gtest.h>)

if(OX_PCH)
    # ccache serves a compile that uses a precompiled header only with this sloppiness: the
    # header is rebuilt (new time stamps) before the files that use it, and the targets'
    # own definitions differ from the donor's.
    foreach(lang C CXX)
        if(CMAKE_${lang}_COMPILER_LAUNCHER MATCHES "ccache")
            set(CMAKE_${lang}_COMPILER_LAUNCHER ${CMAKE_COMMAND} -E env
                CCACHE_SLOPPINESS=pch_defines,time_macros,include_file_mtime,include_file_ctime
                ${CMAKE_${lang}_COMPILER_LAUNCHER})
        endif()
    endforeach()
endif()

function(ox_precompile target family)
    if(NOT OX_PCH)
        return()
    endif()
    if(NOT DEFINED OX_PCH_HEADERS_${family})
        message(FATAL_ERROR "ox_precompile(${target}): no family ${family}")
    endif()
    set(donor ox_pch_${family})
    if(NOT TARGET ${donor})
        set(src ${CMAKE_BINARY_DIR}/ox_pch/${family}.cpp)
        file(CONFIGURE OUTPUT ${src} CONTENT "// Compiles the precompiled header of its family.\n")
        add_library(${donor} OBJECT ${src})
        # The warning flags change predefined macros, which must match.
        target_link_libraries(${donor} PRIVATE ox_warnings)
        if(CMAKE_CXX_COMPILER_ID MATCHES "Clang")
            # Without the header files' times in it, ccache can hand the header to another folder.
            target_compile_options(${donor} PRIVATE -Xclang -fno-pch-timestamp)
        endif()
        if(family MATCHES "test$")
            # Programs are position-independent executables, not shared code.
            set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
            target_compile_options(${donor} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
            target_link_libraries(${donor} PRIVATE GTest::gtest ox_test_options)
        endif()
        if(family MATCHES "^ui")
            target_link_libraries(${donor} PRIVATE Qt6::Widgets)
        endif()
        set(headers ${OX_PCH_HEADERS_${family}})
        list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
        target_precompile_headers(${donor} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()
