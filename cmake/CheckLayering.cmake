# Refuses a part's include of a part it may not use (docs/architecture.md).
#   cmake -DPART=<part> -DDIR=<folder> -DALLOWED=<part,part,...> -DSTAMP=<file>
#         -P CheckLayering.cmake
# Reads every header and source file of the folder (not its subfolders: a
# subfolder is a part, a test or a page of its own) and maps each quoted or
# angled include of the project's own tree to the part it lies in: the
# folder under minihost/ for the host library (minihost/session/session.h is
# session's), the top folder otherwise (setup/params_setup.h is setup's). A
# part may include itself and the parts in ALLOWED; anything else stops the
# build with one line per include, file and line named. Includes of files
# outside the tree (the standard library, zlib.h, ondula_version.h, which
# the build writes) are not the layering's business.
cmake_minimum_required(VERSION 3.25)

foreach(var PART DIR STAMP)
    if(NOT DEFINED ${var})
        message(FATAL_ERROR "CheckLayering.cmake: -D${var}= is missing")
    endif()
endforeach()
string(REPLACE "," ";" allowed "${ALLOWED}")
list(REMOVE_ITEM allowed "")
list(REMOVE_DUPLICATES allowed)
list(SORT allowed)

# The project's top folders: an include that starts with one of them is the
# tree's own.
set(top_folders host entry setup geometry render resources minihost frei0r ofx web tests bench
    fuzz)

file(GLOB files LIST_DIRECTORIES false "${DIR}/*.h" "${DIR}/*.hpp" "${DIR}/*.c" "${DIR}/*.cpp")
list(SORT files)
set(refused "")
foreach(file IN LISTS files)
    file(STRINGS "${file}" lines REGEX "^[ \t]*#[ \t]*include[ \t]*[\"<]")
    # file(STRINGS) gives the matching lines without their numbers: they are
    # found again below only for a line that is refused.
    foreach(line IN LISTS lines)
        if(NOT line MATCHES "^[ \t]*#[ \t]*include[ \t]*[\"<]([^\">]+)[\">]")
            continue()
        endif()
        set(path "${CMAKE_MATCH_1}")
        if(path MATCHES "^minihost/([^/]+)/")
            set(part "${CMAKE_MATCH_1}")
        elseif(path MATCHES "^minihost/[^/]+$")
            # minihost's own folder holds no code: every file is a part's.
            set(part "minihost")
        elseif(path MATCHES "^([^/]+)/")
            set(part "${CMAKE_MATCH_1}")
            if(NOT part IN_LIST top_folders)
                continue()
            endif()
        else()
            continue()
        endif()
        if(part STREQUAL PART OR part IN_LIST allowed)
            continue()
        endif()
        # The line's number, for an editor to jump to.
        file(STRINGS "${file}" all)
        set(number 0)
        set(at 0)
        foreach(text IN LISTS all)
            math(EXPR number "${number} + 1")
            if(text STREQUAL line)
                set(at ${number})
                break()
            endif()
        endforeach()
        list(JOIN allowed ", " may)
        if(may STREQUAL "")
            set(may "nothing of the tree")
        endif()
        list(APPEND refused
             "${file}:${at}: \"${path}\" is ${part}'s, which ${PART} may not use (${PART} uses ${may} and itself: docs/architecture.md)")
    endforeach()
endforeach()

if(refused)
    foreach(text IN LISTS refused)
        message(NOTICE "${text}")
    endforeach()
    list(LENGTH refused count)
    message(FATAL_ERROR "${count} include(s) against the layering in ${DIR}")
endif()
file(TOUCH "${STAMP}")
