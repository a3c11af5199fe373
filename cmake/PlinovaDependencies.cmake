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
