# The parts of the tree and what each may use, held by the build
# (docs/architecture.md). A part is one folder and one target,
# ondula_<part>, that links the parts it may use and no others. Before the
# part compiles, CheckLayering.cmake reads its folder's includes: an include
# of a part it does not name stops the build, also where only a header is
# included and the link would never notice.
#
# Wants ONDULA_GENERATED_DIR (where the build writes ondula_version.h) and
# ondula_warnings() (OndulaWarnings.cmake).

set(ONDULA_CMAKE_DIR ${CMAKE_CURRENT_LIST_DIR})
get_filename_component(ONDULA_TREE ${CMAKE_CURRENT_LIST_DIR}/.. ABSOLUTE)

# The contract both sides include: host/, header-only. Includes are written
# from the top of the tree ("minihost/session/session.h").
if(NOT TARGET ondula_host)
    add_library(ondula_host INTERFACE)
    target_include_directories(ondula_host INTERFACE ${ONDULA_TREE} ${ONDULA_GENERATED_DIR})
endif()

# ondula_check_includes(<target> <part> <allowed parts>): the check of the
# current folder's includes, run before <target> compiles and again whenever
# a file of the folder changes.
function(ondula_check_includes target part allowed)
    file(GLOB files CONFIGURE_DEPENDS LIST_DIRECTORIES false
         ${CMAKE_CURRENT_SOURCE_DIR}/*.h ${CMAKE_CURRENT_SOURCE_DIR}/*.hpp
         ${CMAKE_CURRENT_SOURCE_DIR}/*.c ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
    set(stamp ${CMAKE_CURRENT_BINARY_DIR}/${target}.layering)
    list(JOIN allowed "," allowed_text)
    add_custom_command(OUTPUT ${stamp}
        COMMAND ${CMAKE_COMMAND} -DPART=${part} -DDIR=${CMAKE_CURRENT_SOURCE_DIR}
                -DALLOWED=${allowed_text} -DSTAMP=${stamp}
                -P ${ONDULA_CMAKE_DIR}/CheckLayering.cmake
        DEPENDS ${files} ${ONDULA_CMAKE_DIR}/CheckLayering.cmake
        COMMENT "Checking the includes of ${part}"
        VERBATIM)
    add_custom_target(${target}_layering DEPENDS ${stamp})
    add_dependencies(${target} ${target}_layering)
endfunction()

# ondula_part(<part> [OBJECT] [DEPENDS <part>...] [USES <part>...])
# The target ondula_<part> of the current folder: a static library (OBJECT:
# an object library, for the effect's folders, whose objects must all reach
# the plug-in), linked to the parts of DEPENDS, whose headers its own may
# include. USES names parts the folder's files may include that the
# library does not link, because only a program built from the same folder
# uses them (cli's `ondula` and the farm).
function(ondula_part part)
    cmake_parse_arguments(P "OBJECT" "" "DEPENDS;USES" ${ARGN})
    set(target ondula_${part})
    if(P_OBJECT)
        add_library(${target} OBJECT)
    else()
        add_library(${target} STATIC)
    endif()
    target_link_libraries(${target} PUBLIC ondula_host)
    foreach(dep IN LISTS P_DEPENDS)
        target_link_libraries(${target} PUBLIC ondula_${dep})
    endforeach()
    ondula_warnings(${target})
    ondula_check_includes(${target} ${part} "${P_DEPENDS};${P_USES};host")
    set_property(GLOBAL APPEND PROPERTY ONDULA_PARTS ${target})
endfunction()

# ondula_front_end(<target> [EFFECT] DEPENDS <part>...)
# A front end's own target (a program, a host's plug-in module, the page),
# made by its folder: links the host library's parts it names and, with
# EFFECT, the effect itself (ondula_core: the front end calls EffectMain,
# from entry/effect_main.h). Its folder's includes are checked as a part's.
# A new front end is one line after its add_library or add_executable:
#   ondula_front_end(ondula_ofx EFFECT DEPENDS kit session)
function(ondula_front_end target)
    cmake_parse_arguments(F "EFFECT" "" "DEPENDS" ${ARGN})
    get_filename_component(part ${CMAKE_CURRENT_SOURCE_DIR} NAME)
    set(allowed ${F_DEPENDS} host)
    foreach(dep IN LISTS F_DEPENDS)
        target_link_libraries(${target} PRIVATE ondula_${dep})
    endforeach()
    if(F_EFFECT)
        target_link_libraries(${target} PRIVATE ondula_core)
        list(APPEND allowed entry)
    endif()
    ondula_check_includes(${target} ${part} "${allowed}")
endfunction()
