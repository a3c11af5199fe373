# Script mode: cmake -DSOURCE_DIR=<top> [-DSTAMP=<file>] -P PlinovaCheckAreaIncludes.cmake
#
# Fails when a file under src/<area>/ includes a header of an area that <area>
# does not use (cmake/PlinovaAreaGraph.cmake), or a file under tests/<area>/
# one its test program may not include. Writes STAMP when everything passes.

cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()
include(${CMAKE_CURRENT_LIST_DIR}/PlinovaAreaTable.cmake)

set(_failures)

# Checks every C/C++ file below <folder>; `allowed` is the list of areas (and
# other top folders) its files may include besides `own`.
function(plinova_check_folder folder own allowed)
    file(GLOB_RECURSE _files LIST_DIRECTORIES false
        ${folder}/*.h ${folder}/*.hpp ${folder}/*.cpp ${folder}/*.c ${folder}/*.mm)
    foreach(_file IN LISTS _files)
        file(STRINGS ${_file} _lines REGEX "^[ \t]*#[ \t]*include[ \t]*[<\"]")
        foreach(_line IN LISTS _lines)
            if(NOT _line MATCHES "#[ \t]*include[ \t]*[<\"](\\.\\./)*([A-Za-z_]+)/")
                continue()
            endif()
            set(_target ${CMAKE_MATCH_2})
            if(NOT _target IN_LIST PLINOVA_AREAS OR _target STREQUAL own OR _target IN_LIST allowed)
                continue()
            endif()
            file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
            string(STRIP "${_line}" _line)
            list(APPEND _failures "${_rel}: ${_line}  ('${own}' does not use '${_target}')")
        endforeach()
    endforeach()
    set(_failures ${_failures} PARENT_SCOPE)
endfunction()

foreach(area IN LISTS PLINOVA_AREAS)
    if(IS_DIRECTORY ${SOURCE_DIR}/src/${area})
        plinova_check_folder(${SOURCE_DIR}/src/${area} ${area} "${PLINOVA_USES_${area}}")
    endif()
    if(IS_DIRECTORY ${SOURCE_DIR}/tests/${area})
        plinova_check_folder(${SOURCE_DIR}/tests/${area} ${area}
            "${PLINOVA_USES_${area}};${PLINOVA_TESTS_USE_${area}};common")
    endif()
endforeach()

# Folders of src/ that are not areas hold no code.
file(GLOB _top LIST_DIRECTORIES true RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*)
foreach(_folder IN LISTS _top)
    if(IS_DIRECTORY ${SOURCE_DIR}/src/${_folder} AND NOT _folder IN_LIST PLINOVA_AREAS)
        list(APPEND _failures "src/${_folder}/: not an area; add it to cmake/PlinovaAreaGraph.cmake")
    endif()
endforeach()

if(_failures)
    list(JOIN _failures "\n  " _text)
    message(FATAL_ERROR "Includes across undeclared area dependencies:\n  ${_text}\n"
        "Either include only areas the file's area uses, or add the used area to the area's USES "
        "list in cmake/PlinovaAreaGraph.cmake (only areas listed above it: no cycles).")
endif()

if(STAMP)
    file(TOUCH ${STAMP})
endif()
