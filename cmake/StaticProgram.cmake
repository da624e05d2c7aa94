# Programs that carry our layers inside them (the test players travel as one file): the
# objects of each module library are linked into the program, so no module library is needed
# beside it and nothing is compiled twice.
#
# ox_static_program(<target> SOURCES <files>... MODULES <module libraries in layer order>...
#                   LIBS <outside libraries>... [EXCLUDE_OBJECTS <regex>])
# EXCLUDE_OBJECTS leaves out the modules' objects whose paths match (parts of a module the
# program must not carry, such as the network session of the test-taking windows).
# Each module's objects are joined into one relocatable object whose resource table
# (ThisModuleResources, one per module) is made local, so the tables of several modules do
# not clash; static initialisers then run in the modules' order, as in the shared build.
function(ox_static_program name)
    cmake_parse_arguments(P "" "EXCLUDE_OBJECTS" "SOURCES;MODULES;LIBS" ${ARGN})
    # The outside libraries' targets exist only in the folders that looked them up.
    find_package(PkgConfig REQUIRED)
    pkg_check_modules(PCRE2 REQUIRED IMPORTED_TARGET libpcre2-8)
    find_package(ZLIB REQUIRED)
    find_package(Threads REQUIRED)
    set(objects)
    if(NOT P_EXCLUDE_OBJECTS)
        set(P_EXCLUDE_OBJECTS "^$")
    endif()
    foreach(m ${P_MODULES})
        set(moduleObjects $<FILTER:$<TARGET_OBJECTS:${m}>,EXCLUDE,${P_EXCLUDE_OBJECTS}>)
        set(joined ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${m}.joined.o)
        set(local ${CMAKE_CURRENT_BINARY_DIR}/${name}.dir/${m}.o)
        add_custom_command(
            OUTPUT ${local}
            COMMAND ${CMAKE_LINKER} -r -o ${joined} ${moduleObjects}
            COMMAND ${CMAKE_OBJCOPY} --localize-symbol=_Z19ThisModuleResourcesv ${joined} ${local}
            DEPENDS ${m} $<TARGET_OBJECTS:${m}>
            COMMAND_EXPAND_LISTS
            VERBATIM)
        list(APPEND objects ${local})
    endforeach()
    set_source_files_properties(${objects} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)
    add_executable(${name} ${P_SOURCES} ${objects})
    target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR})
    target_link_libraries(${name} PRIVATE ox_warnings ${P_LIBS})
    # Carried as data by the main program: no symbols.
    target_link_options(${name} PRIVATE -s)
endfunction()
