# Every folder under src/ is one static library, made from the sources it
# holds; a folder with no sources yet adds no library. Area libraries do not
# link each other: the program, the tests and the benchmarks link all of them
# as one group (plinova_all), so areas may call each other freely.

set(PLINOVA_AREAS
    platform model engine residency cartwall setlifecycle library import
    analysis settings deck packages backup diagnostics ui app)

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

# Adds plinova_<area> for each area folder that has sources.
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
            list(APPEND libs plinova_${area})
        endif()
    endforeach()
    set(PLINOVA_AREA_LIBRARIES ${libs} PARENT_SCOPE)
endfunction()
