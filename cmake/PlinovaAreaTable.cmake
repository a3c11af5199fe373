# Reads the area graph (PlinovaAreaGraph.cmake) into variables, in configure
# and in script mode alike:
#   PLINOVA_AREAS                  every area, lowest first
#   PLINOVA_USES_<area>            the areas <area> uses
#   PLINOVA_TESTS_USE_<area>       further areas its test program may include
# and stops with an error when an area uses one that is not above it.

set(PLINOVA_AREAS)

macro(plinova_area name)
    cmake_parse_arguments(_pa "" "" "USES" ${ARGN})
    if(DEFINED PLINOVA_USES_${name} OR "${name}" IN_LIST PLINOVA_AREAS)
        message(FATAL_ERROR "Area '${name}' is listed twice in the area graph")
    endif()
    foreach(_pa_used IN LISTS _pa_USES)
        if(NOT "${_pa_used}" IN_LIST PLINOVA_AREAS)
            message(FATAL_ERROR "Area '${name}' uses '${_pa_used}', which is not an area listed above it "
                                "in cmake/PlinovaAreaGraph.cmake (the graph must have no cycle)")
        endif()
    endforeach()
    list(APPEND PLINOVA_AREAS ${name})
    set(PLINOVA_USES_${name} ${_pa_USES})
    set(PLINOVA_TESTS_USE_${name})
endmacro()

macro(plinova_area_tests name)
    cmake_parse_arguments(_pat "" "" "TESTS_USE" ${ARGN})
    if(NOT "${name}" IN_LIST PLINOVA_AREAS)
        message(FATAL_ERROR "plinova_area_tests: '${name}' is not an area")
    endif()
    set(PLINOVA_TESTS_USE_${name} ${_pat_TESTS_USE})
endmacro()

include(${CMAKE_CURRENT_LIST_DIR}/PlinovaAreaGraph.cmake)
