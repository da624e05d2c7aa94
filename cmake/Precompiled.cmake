# Precompiled headers: the standard library headers (and Qt's for windows) that nearly every
# file includes are parsed once per target family instead of once per file.
#
# ox_precompile(<target> <family>)
# A family's header is compiled once, by a target of its own without definitions (GCC refuses
# a header made with a macro the using file lacks), and reused by every target of the family,
# which must share its code model: module libraries (lib, position-independent), libraries
# and test programs of windows (qt, with Qt's flags) and programs (exe, test programs and
# benchmarks). GoogleTest stays out: loading its large header costs about what parsing it
# does. -DOX_PCH=OFF builds without them, which shows a file that misses an include.

option(OX_PCH "Precompile the standard library and Qt headers per target family" ON)

set(_ox_pch_std
    <algorithm> <atomic> <chrono> <cstdint> <cstring> <functional> <map> <memory> <mutex>
    <optional> <string> <string_view> <thread> <utility> <vector>)
set(OX_PCH_HEADERS_lib ${_ox_pch_std})
set(OX_PCH_HEADERS_exe ${_ox_pch_std})
set(OX_PCH_HEADERS_qt ${_ox_pch_std} <QApplication> <QDialog> <QPainter> <QWidget>)

if(OX_PCH)
    # ccache serves compiles with a precompiled header only with this sloppiness (the header
    # is written just before the files that use it).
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
        # -Wpedantic changes the predefined macros, which must match.
        target_link_libraries(${donor} PRIVATE ox_warnings)
        if(family STREQUAL "exe")
            # Programs are position-independent executables, not shared code.
            set_target_properties(${donor} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
            target_compile_options(${donor} PRIVATE ${CMAKE_CXX_COMPILE_OPTIONS_PIE})
        elseif(family STREQUAL "qt")
            target_link_libraries(${donor} PRIVATE Qt6::Widgets)
        endif()
        set(headers ${OX_PCH_HEADERS_${family}})
        list(TRANSFORM headers REPLACE "^(.+)$" "$<$<COMPILE_LANGUAGE:CXX>:\\1>")
        target_precompile_headers(${donor} PRIVATE ${headers})
    endif()
    target_precompile_headers(${target} REUSE_FROM ${donor})
endfunction()
