# Class descriptors compiled into a target.
#
# ox_class_descriptors(<target> <source file>)
# Turns the descriptor source (see tech/ClassReg/tools/ClassInfoGen.cpp for its format) into
# a generated C++ file with the target's resource table (ThisModuleResources()), and copies
# the class repository stream beside the built file as "<file>.classes", so the kernel can
# read a module's descriptors without loading it.

function(ox_class_descriptors target source)
    if(NOT TARGET ${target})
        message(FATAL_ERROR "ox_class_descriptors: no target ${target}")
    endif()
    if(NOT TARGET ox_classinfo_gen)
        if(NOT TARGET tech_ClassReg)
            message(FATAL_ERROR
                "ox_class_descriptors(${target}) needs the tech_ClassReg target first")
        endif()
        add_executable(ox_classinfo_gen ${PROJECT_SOURCE_DIR}/tech/ClassReg/tools/ClassInfoGen.cpp)
        target_link_libraries(ox_classinfo_gen PRIVATE tech_ClassReg ox_warnings)
    endif()
    get_filename_component(src ${source} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    set(out_cpp ${CMAKE_CURRENT_BINARY_DIR}/${target}_classinfo.cpp)
    set(out_repo ${CMAKE_CURRENT_BINARY_DIR}/${target}.classes)
    add_custom_command(
        OUTPUT ${out_cpp} ${out_repo}
        COMMAND ox_classinfo_gen ${src} ${target} ${out_cpp} ${out_repo} ${out_cpp}.d
        DEPENDS ${src} ox_classinfo_gen
        DEPFILE ${out_cpp}.d
        COMMENT "Generating class descriptors of ${target}"
        VERBATIM)
    target_sources(${target} PRIVATE ${out_cpp})
    set_property(TARGET ${target} PROPERTY OX_CLASS_REPOSITORY ${out_repo})
    add_custom_command(TARGET ${target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E copy_if_different ${out_repo} $<TARGET_FILE:${target}>.classes
        VERBATIM)
endfunction()
