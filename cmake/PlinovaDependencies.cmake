# Third-party dependencies: JUCE (compiled once, into plinova_juce), SQLite,
# the codec libraries JUCE needs on Debian, FFmpeg, OpenSSL and libcurl.

find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
find_package(JUCE CONFIG REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(OpenSSL REQUIRED)
find_package(CURL REQUIRED)

# The update check pins its server's keys inside OpenSSL's handshake; on any
# other TLS library it refuses to connect at all. Say which one libcurl has.
find_program(PLINOVA_CURL_CONFIG curl-config)
set(PLINOVA_CURL_TLS "unknown")
if(PLINOVA_CURL_CONFIG)
    execute_process(COMMAND ${PLINOVA_CURL_CONFIG} --ssl-backends
        OUTPUT_VARIABLE PLINOVA_CURL_TLS OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
endif()
if(PLINOVA_CURL_TLS MATCHES "OpenSSL")
    message(STATUS "libcurl TLS library: ${PLINOVA_CURL_TLS} (update check key pinning available)")
else()
    message(WARNING "libcurl TLS library: ${PLINOVA_CURL_TLS}. The update check pins keys through OpenSSL "
        "only, so with this libcurl it refuses every connection; install libcurl4-openssl-dev.")
endif()

pkg_check_modules(PLINOVA_CODECS REQUIRED IMPORTED_TARGET flac vorbisfile vorbisenc vorbis ogg)
pkg_check_modules(PLINOVA_FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libswresample libavutil)
pkg_check_modules(PLINOVA_SYSTEMD IMPORTED_TARGET libsystemd)
pkg_check_modules(PLINOVA_UDEV IMPORTED_TARGET libudev)
pkg_check_modules(PLINOVA_LIBZIP REQUIRED IMPORTED_TARGET libzip)

# --- juce_core, with its folder iterator mended --------------------------------
# JUCE 7.0.5 turns each name a folder listing finds into text with its
# one-pointer UTF-8 conversion, which sizes the string by the characters it
# decodes but copies the raw bytes: a file name holding an overlong form
# (C0 80, E0 81 81) writes past the string's block, in every listing and in
# the file chooser. juce_core is compiled from a copy of its unity file whose
# Linux folder iterator leaves out the names that are not well-formed UTF-8,
# as the program's own listings do; every other file is JUCE's own.
get_target_property(_plinova_core_sources juce_core INTERFACE_SOURCES)
list(FILTER _plinova_core_sources INCLUDE REGEX "/juce_core\\.cpp$")
list(GET _plinova_core_sources 0 _plinova_core_unity)
get_filename_component(_plinova_core_dir "${_plinova_core_unity}" DIRECTORY)
set(_plinova_mended "${CMAKE_BINARY_DIR}/juce_core_mended")
file(READ "${_plinova_core_dir}/native/juce_linux_CommonFile.cpp" _plinova_iterator)
set(_plinova_match "if (fnmatch (wildcardUTF8, de->d_name, FNM_CASEFOLD) == 0)")
string(FIND "${_plinova_iterator}" "${_plinova_match}" _plinova_at)
if(_plinova_at EQUAL -1)
    message(FATAL_ERROR "JUCE's folder iterator (${_plinova_core_dir}/native/juce_linux_CommonFile.cpp) is not the one "
                        "this build mends: check its name conversion and update cmake/PlinovaDependencies.cmake.")
endif()
string(REPLACE "${_plinova_match}"
    "if (fnmatch (wildcardUTF8, de->d_name, FNM_CASEFOLD) == 0 && plinova::isValidUtf8 (de->d_name, strlen (de->d_name)))"
    _plinova_iterator "${_plinova_iterator}")
file(WRITE "${_plinova_mended}/native/juce_linux_CommonFile.cpp.new"
    "// Written by the build from JUCE's own file: names that are not UTF-8 are left out.\n"
    "#include \"${PROJECT_SOURCE_DIR}/src/platform/Utf8Check.h\"\n#include <cstring>\n${_plinova_iterator}")
configure_file("${_plinova_mended}/native/juce_linux_CommonFile.cpp.new" "${_plinova_mended}/native/juce_linux_CommonFile.cpp" COPYONLY)
# The unity file includes JUCE's own files where they are, but the iterator's.
file(READ "${_plinova_core_unity}" _plinova_unity)
string(REPLACE "#include \"" "#include \"${_plinova_core_dir}/" _plinova_unity "${_plinova_unity}")
string(REPLACE "#include \"${_plinova_core_dir}/native/juce_linux_CommonFile.cpp\"" "#include \"native/juce_linux_CommonFile.cpp\""
    _plinova_unity "${_plinova_unity}")
file(WRITE "${_plinova_mended}/juce_core.cpp.new" "${_plinova_unity}")
configure_file("${_plinova_mended}/juce_core.cpp.new" "${_plinova_mended}/juce_core.cpp" COPYONLY)
set_property(TARGET juce_core PROPERTY INTERFACE_SOURCES "${_plinova_mended}/juce_core.cpp")
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS
    "${_plinova_core_unity}" "${_plinova_core_dir}/native/juce_linux_CommonFile.cpp")

# --- JUCE, compiled once -----------------------------------------------------
add_library(plinova_juce STATIC)
target_link_libraries(plinova_juce
    PRIVATE
        juce::juce_core
        juce::juce_events
        juce::juce_data_structures
        juce::juce_graphics
        juce::juce_gui_basics
        juce::juce_audio_basics
        juce::juce_audio_devices
        juce::juce_audio_formats
        juce::juce_cryptography
        juce::juce_dsp
    PUBLIC
        PkgConfig::PLINOVA_CODECS
        Threads::Threads
        ${CMAKE_DL_LIBS})

# JUCE's configuration, shared with the fuzzers' smaller JUCE build (fuzz/).
set(PLINOVA_JUCE_DEFINITIONS
        JUCE_GLOBAL_MODULE_SETTINGS_INCLUDED=1
        JUCE_STANDALONE_APPLICATION=1
        JUCE_USE_MP3AUDIOFORMAT=1
        JUCE_USE_FLAC=1
        JUCE_USE_OGGVORBIS=1
        JUCE_WEB_BROWSER=0
        JUCE_USE_CURL=0
        JUCE_ALSA=1
        JUCE_JACK=1
        JUCE_DISPLAY_SPLASH_SCREEN=0
        JUCE_REPORT_APP_USAGE=0
        JUCE_MODAL_LOOPS_PERMITTED=1
        JUCE_STRICT_REFCOUNTEDPOINTER=1
        JUCE_SILENCE_XCODE_15_LINKER_WARNING=1
        $<$<CONFIG:Debug>:DEBUG=1 _DEBUG=1>
        $<$<NOT:$<CONFIG:Debug>>:NDEBUG=1>)
target_compile_definitions(plinova_juce PUBLIC ${PLINOVA_JUCE_DEFINITIONS})

# Consumers see JUCE's include folders and definitions, with JUCE's headers as
# system headers so our warning flags stay on our own code.
target_include_directories(plinova_juce SYSTEM INTERFACE
    $<TARGET_PROPERTY:plinova_juce,INCLUDE_DIRECTORIES>)
target_compile_definitions(plinova_juce INTERFACE
    $<TARGET_PROPERTY:plinova_juce,COMPILE_DEFINITIONS>)
set_target_properties(plinova_juce PROPERTIES
    POSITION_INDEPENDENT_CODE ON)
target_compile_options(plinova_juce PRIVATE -w)
# Sanitizer builds check our code: JUCE's own compiles without line tables and,
# under AddressSanitizer and UndefinedBehaviorSanitizer, without instrumentation
# (its inline code in our files is instrumented, and the runtime still checks
# the memory functions it calls). ThreadSanitizer has to see every
# synchronisation, so there JUCE is instrumented too.
if(PLINOVA_SANITIZE)
    target_compile_options(plinova_juce PRIVATE -g0)
    if(NOT PLINOVA_SANITIZE MATCHES "thread")
        target_compile_options(plinova_juce PRIVATE -fno-sanitize=all)
    endif()
endif()

# Linux system libraries JUCE's GUI and audio modules load or link.
pkg_check_modules(PLINOVA_JUCE_SYS REQUIRED IMPORTED_TARGET alsa freetype2 fontconfig libpng libjpeg zlib)
target_link_libraries(plinova_juce PUBLIC PkgConfig::PLINOVA_JUCE_SYS)
