# Every folder under src/ is one area and one static library, plinova_<area>,
# made from the sources it holds (a folder with no sources yet adds no
# library). Each area library links exactly the areas it uses, as written in
# the area graph (cmake/PlinovaAreaGraph.cmake); a check that runs before any
# area compiles fails the build when a file includes an area its own does not
# use.

include(PlinovaAreaTable)

# Everything our code compiles with.
add_library(plinova_common INTERFACE)
target_include_directories(plinova_common INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_compile_options(plinova_common INTERFACE -Wall -Wextra -Wno-unused-parameter)
target_link_libraries(plinova_common INTERFACE
    plinova_juce
    SQLite::SQLite3
    PkgConfig::PLINOVA_FFMPEG
    OpenSSL::Crypto
    OpenSSL::SSL
    CURL::libcurl
    PkgConfig::PLINOVA_LIBZIP
    Threads::Threads)
if(TARGET PkgConfig::PLINOVA_SYSTEMD)
    target_link_libraries(plinova_common INTERFACE PkgConfig::PLINOVA_SYSTEMD)
    target_compile_definitions(plinova_common INTERFACE PLINOVA_HAVE_SYSTEMD=1)
endif()
if(TARGET PkgConfig::PLINOVA_UDEV)
    target_link_libraries(plinova_common INTERFACE PkgConfig::PLINOVA_UDEV)
    target_compile_definitions(plinova_common INTERFACE PLINOVA_HAVE_UDEV=1)
endif()

# One precompiled header (JUCE's module headers and the standard library),
# built once and reused by every area library, test and benchmark program.
option(PLINOVA_PCH "Compile with one shared precompiled header" ON)
add_library(plinova_pch OBJECT ${PROJECT_SOURCE_DIR}/cmake/PlinovaPch.cpp)
target_link_libraries(plinova_pch PUBLIC plinova_common)
if(PLINOVA_PCH)
    target_precompile_headers(plinova_pch PRIVATE ${PROJECT_SOURCE_DIR}/cmake/PlinovaPch.h)
endif()

# Lets a target of ours compile with the shared precompiled header.
function(plinova_use_pch target)
    if(PLINOVA_PCH)
        target_precompile_headers(${target} REUSE_FROM plinova_pch)
    endif()
endfunction()

# Lets a target of ours compile in unity batches when PLINOVA_UNITY is on.
function(plinova_use_unity target)
    if(PLINOVA_UNITY)
        set_target_properties(${target} PROPERTIES
            UNITY_BUILD ON
            UNITY_BUILD_MODE BATCH
            UNITY_BUILD_BATCH_SIZE ${PLINOVA_UNITY_BATCH_SIZE})
        # A file named X11... may include the X11 headers and compiles on its
        # own: their macros (None, Bool, Status, KeyPress) would reach the
        # files after it in a batch.
        get_target_property(sources ${target} SOURCES)
        foreach(source IN LISTS sources)
            if(source MATCHES "(^|/)X11[^/]*\\.cpp$")
                set_source_files_properties(${source} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
            endif()
        endforeach()
        # In a batch every file but the first is an included file, so GCC takes
        # a test fixture in a file's anonymous namespace for one in a header.
        if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
            target_compile_options(${target} PRIVATE -Wno-subobject-linkage)
        endif()
    endif()
endfunction()

# The include check: reruns whenever a source, a test or the graph changes.
file(GLOB_RECURSE PLINOVA_CHECKED_FILES CONFIGURE_DEPENDS
    ${PROJECT_SOURCE_DIR}/src/*.h ${PROJECT_SOURCE_DIR}/src/*.cpp
    ${PROJECT_SOURCE_DIR}/tests/*.h ${PROJECT_SOURCE_DIR}/tests/*.cpp)
set(PLINOVA_AREA_CHECK_ARGS -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/PlinovaCheckAreaIncludes.cmake)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/area-includes.stamp
    COMMAND ${CMAKE_COMMAND} -DSTAMP=${PROJECT_BINARY_DIR}/area-includes.stamp ${PLINOVA_AREA_CHECK_ARGS}
    DEPENDS ${PLINOVA_CHECKED_FILES}
        ${PROJECT_SOURCE_DIR}/cmake/PlinovaAreaGraph.cmake
        ${PROJECT_SOURCE_DIR}/cmake/PlinovaAreaTable.cmake
        ${PROJECT_SOURCE_DIR}/cmake/PlinovaCheckAreaIncludes.cmake
    COMMENT "Checking includes against the area graph"
    VERBATIM)
add_custom_target(plinova_area_check ALL DEPENDS ${PROJECT_BINARY_DIR}/area-includes.stamp)

# The file-read check (cmake/PlinovaCheckFileReads.cmake): nothing outside
# src/platform/ opens a file for reading by path through the framework.
set(PLINOVA_FILE_READ_CHECK_ARGS -DSOURCE_DIR=${PROJECT_SOURCE_DIR} -P ${PROJECT_SOURCE_DIR}/cmake/PlinovaCheckFileReads.cmake)
add_custom_command(
    OUTPUT ${PROJECT_BINARY_DIR}/file-reads.stamp
    COMMAND ${CMAKE_COMMAND} -DSTAMP=${PROJECT_BINARY_DIR}/file-reads.stamp ${PLINOVA_FILE_READ_CHECK_ARGS}
    DEPENDS ${PLINOVA_CHECKED_FILES} ${PROJECT_SOURCE_DIR}/cmake/PlinovaCheckFileReads.cmake
    COMMENT "Checking that files are read through the platform's checked open"
    VERBATIM)
add_custom_target(plinova_file_read_check ALL DEPENDS ${PROJECT_BINARY_DIR}/file-reads.stamp)

# Adds plinova_<area> for each area folder that has sources, linked to the
# libraries of the areas it uses.
function(plinova_add_area_libraries)
    set(libs)
    foreach(area IN LISTS PLINOVA_AREAS)
        file(GLOB_RECURSE area_sources CONFIGURE_DEPENDS
            ${PROJECT_SOURCE_DIR}/src/${area}/*.cpp
            ${PROJECT_SOURCE_DIR}/src/${area}/*.c)
        # The program's entry point is not part of any library.
        list(FILTER area_sources EXCLUDE REGEX "/src/app/Main\\.cpp$")
        if(area_sources)
            add_library(plinova_${area} STATIC ${area_sources})
            target_link_libraries(plinova_${area} PUBLIC plinova_common)
            add_dependencies(plinova_${area} plinova_area_check)
            plinova_use_pch(plinova_${area})
            plinova_use_unity(plinova_${area})
            list(APPEND libs plinova_${area})
        endif()
    endforeach()
    foreach(area IN LISTS PLINOVA_AREAS)
        if(TARGET plinova_${area})
            plinova_area_link_uses(plinova_${area} ${area} PUBLIC)
        endif()
    endforeach()
    set(PLINOVA_AREA_LIBRARIES ${libs} PARENT_SCOPE)
endfunction()

# Links `target` to the libraries of the areas `area` uses (an area without
# sources has none).
function(plinova_area_link_uses target area scope)
    foreach(used IN LISTS PLINOVA_USES_${area} ARGN)
        if(TARGET plinova_${used})
            target_link_libraries(${target} ${scope} plinova_${used})
        endif()
    endforeach()
endfunction()
