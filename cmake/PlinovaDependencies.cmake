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

# --- JUCE files mended at build time -----------------------------------------
# A mended module compiles from a copy of its unity file that includes JUCE's
# own files where they are, but the mended copies the build writes into
# <build>/<module>_mended. Each mend replaces a text that JUCE's file holds
# exactly once: the build stops when a file is not the one mended here.

# The folder of each mended module, from the unity file among its sources.
foreach(_plinova_module IN ITEMS juce_core juce_gui_basics)
    get_target_property(_plinova_sources ${_plinova_module} INTERFACE_SOURCES)
    list(FILTER _plinova_sources INCLUDE REGEX "/${_plinova_module}\\.cpp$")
    list(GET _plinova_sources 0 _plinova_unity_file)
    get_filename_component(_plinova_juce_dir_${_plinova_module} "${_plinova_unity_file}" DIRECTORY)
endforeach()

# Replaces `match` with `replacement` in the text held by `variable`, read from
# `file` of JUCE's `module`; stops the build unless the text holds `match`
# exactly once.
function(plinova_mend_juce_text variable module file match replacement)
    string(FIND "${${variable}}" "${match}" _at)
    string(FIND "${${variable}}" "${match}" _last REVERSE)
    if(_at EQUAL -1 OR NOT _at EQUAL _last)
        message(FATAL_ERROR "JUCE's ${_plinova_juce_dir_${module}}/${file} is not the one this build mends: check "
                            "the text mended there and update cmake/PlinovaDependencies.cmake.")
    endif()
    string(REPLACE "${match}" "${replacement}" _text "${${variable}}")
    set(${variable} "${_text}" PARENT_SCOPE)
endfunction()

# Writes the mended copy of `file` (relative to JUCE's `module`).
function(plinova_write_mended_juce_file module file text)
    set(_path "${CMAKE_BINARY_DIR}/${module}_mended/${file}")
    file(WRITE "${_path}.new"
        "// Written by the build from JUCE's own file, mended (cmake/PlinovaDependencies.cmake).\n${text}")
    configure_file("${_path}.new" "${_path}" COPYONLY)
endfunction()

# Compiles JUCE's `module` from a copy of its unity file that includes the
# mended copies of the files named after it (each written before), and JUCE's
# own files for the rest.
function(plinova_use_mended_juce_files module)
    set(_dir "${_plinova_juce_dir_${module}}")
    set(_mended "${CMAKE_BINARY_DIR}/${module}_mended")
    file(READ "${_dir}/${module}.cpp" _unity)
    string(REPLACE "#include \"" "#include \"${_dir}/" _unity "${_unity}")
    set(_depends "${_dir}/${module}.cpp")
    foreach(_file IN LISTS ARGN)
        set(_include "#include \"${_dir}/${_file}\"")
        string(FIND "${_unity}" "${_include}" _at)
        if(_at EQUAL -1)
            message(FATAL_ERROR "JUCE's ${_dir}/${module}.cpp does not include ${_file}: "
                                "update cmake/PlinovaDependencies.cmake.")
        endif()
        string(REPLACE "${_include}" "#include \"${_file}\"" _unity "${_unity}")
        list(APPEND _depends "${_dir}/${_file}")
    endforeach()
    file(WRITE "${_mended}/${module}.cpp.new" "${_unity}")
    configure_file("${_mended}/${module}.cpp.new" "${_mended}/${module}.cpp" COPYONLY)
    get_target_property(_sources ${module} INTERFACE_SOURCES)
    list(FIND _sources "${_dir}/${module}.cpp" _at)
    if(_at EQUAL -1)
        message(FATAL_ERROR "JUCE's ${module} does not compile ${_dir}/${module}.cpp: update cmake/PlinovaDependencies.cmake.")
    endif()
    list(REMOVE_AT _sources ${_at})
    list(INSERT _sources ${_at} "${_mended}/${module}.cpp")
    set_property(TARGET ${module} PROPERTY INTERFACE_SOURCES "${_sources}")
    set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_depends})
endfunction()

# juce_core, with its UTF-8 conversion, folder iterator and XML writer mended.
# JUCE 7.0.5 turns a NUL-terminated text (String from a `const char*` or a
# CharPointer_UTF8 without a size) into a String by sizing the block by the
# characters it decodes and then copying the raw bytes: a text holding an
# overlong form (C0 80, E0 81 81) writes past the block. Its arguments, the
# working folder, the environment, the folder listings and every path the
# system returns come that way. juce_core is compiled from a copy of its unity
# file that includes three mended copies of JUCE's files:
# - text/juce_String.cpp: every conversion of 8-bit text (one pointer, a
#   pointer and a character count, a start and an end, a std::string, and
#   the bytes appended to a String) measures the text first and allocates
#   what it then writes; a byte that begins no well-formed sequence becomes
#   U+FFFD, so every String holds well-formed UTF-8. The header's inline uses
#   of these forms call the constructors compiled here; its template
#   appendCharPointer re-encodes each character it has counted, which writes
#   no more than it measured.
# - native/juce_linux_CommonFile.cpp: the folder iterator leaves out the names
#   that are not well-formed UTF-8, as the program's own listings do.
# - xml/juce_XmlElement.cpp: its single-line format (below).
# Every other file is JUCE's own. The mended files of text include the
# program's UTF-8 check first.
set(_plinova_utf8_check "#include \"${PROJECT_SOURCE_DIR}/src/platform/Utf8Check.h\"\n#include <cstring>\n")

set(_plinova_string_file "text/juce_String.cpp")
file(READ "${_plinova_juce_dir_juce_core}/${_plinova_string_file}" _plinova_string)
# The measured conversion, beside the template of the one-pointer form.
plinova_mend_juce_text(_plinova_string juce_core "${_plinova_string_file}" [=[
    template <class CharPointer>
    static CharPointerType createFromCharPointer (const CharPointer text)
    {]=] [=[
    static_assert (std::is_same_v<CharPointerType, CharPointer_UTF8>, "the mended conversion writes UTF-8 strings");

    // The well-formed copy of the UTF-8 text at src: it ends at a NUL, after
    // `limit` bytes or after `maxChars` characters. Measured before the block
    // is allocated; nothing is written beyond what was measured.
    static CharPointerType createFromUtf8Bytes (const char* src, size_t limit, size_t maxChars)
    {
        if (src == nullptr || limit == 0 || maxChars == 0)
            return CharPointerType (emptyString.text);
        const auto measure = plinova::measureWellFormedUtf8 (src, limit, maxChars);
        if (measure.copyBytes == 0)
            return CharPointerType (emptyString.text);
        auto dest = createUninitialisedBytes (measure.copyBytes + sizeof (CharType));
        const auto written = plinova::writeWellFormedUtf8 (src, measure, dest.getAddress());
        dest.getAddress()[written] = 0;
        return dest;
    }

    static CharPointerType createFromCharPointer (const CharPointer_UTF8 text)
    {
        return createFromUtf8Bytes (text.getAddress(), std::numeric_limits<size_t>::max(), std::numeric_limits<size_t>::max());
    }

    static CharPointerType createFromCharPointer (const CharPointer_UTF8 text, size_t maxChars)
    {
        return createFromUtf8Bytes (text.getAddress(), std::numeric_limits<size_t>::max(), maxChars);
    }

    template <class CharPointer>
    static CharPointerType createFromCharPointer (const CharPointer text)
    {]=])
# A start and an end: the bytes between them, checked.
plinova_mend_juce_text(_plinova_string juce_core "${_plinova_string_file}" [=[
        auto dest = createUninitialisedBytes (numBytes + sizeof (CharType));
        memcpy (dest.getAddress(), start, numBytes);
        dest.getAddress()[numBytes / sizeof (CharType)] = 0;
        return dest;]=] [=[
        return createFromUtf8Bytes (start.getAddress(), numBytes, std::numeric_limits<size_t>::max());]=])
# A std::string, and the digits of a number.
plinova_mend_juce_text(_plinova_string juce_core "${_plinova_string_file}" [=[
        auto dest = createUninitialisedBytes (numChars * sizeof (CharType) + sizeof (CharType));
        CharPointerType (dest).writeWithCharLimit (CharPointer_UTF8 (src), (int) (numChars + 1));
        return dest;]=] [=[
        return createFromUtf8Bytes (src, numChars, numChars);]=])
# A `const char*` is UTF-8 text too (ASCII is a part of it), taken the same way.
plinova_mend_juce_text(_plinova_string juce_core "${_plinova_string_file}"
    "    : text (StringHolderUtils::createFromCharPointer (CharPointer_ASCII (t)))\n"
    "    : text (StringHolderUtils::createFromCharPointer (CharPointer_UTF8 (t)))\n")
plinova_mend_juce_text(_plinova_string juce_core "${_plinova_string_file}"
    "    : text (StringHolderUtils::createFromCharPointer (CharPointer_ASCII (t), maxChars))\n"
    "    : text (StringHolderUtils::createFromCharPointer (CharPointer_UTF8 (t), maxChars))\n")
# Bytes appended to a String (operator+= of a `const char*`, a String, a
# StringRef) are appended as they are only when they are well-formed.
plinova_mend_juce_text(_plinova_string juce_core "${_plinova_string_file}" [=[
    jassert (extraBytesNeeded >= 0);
]=] [=[
    jassert (extraBytesNeeded >= 0);

    if (extraBytesNeeded > 0 && ! plinova::isValidUtf8 (startOfTextToAppend.getAddress(), (size_t) extraBytesNeeded))
    {
        const String wellFormed (startOfTextToAppend, endOfTextToAppend);
        appendCharPointer (wellFormed.text, wellFormed.text.findTerminatingNull());
        return;
    }
]=])
plinova_write_mended_juce_file(juce_core "${_plinova_string_file}" "${_plinova_utf8_check}${_plinova_string}")

set(_plinova_iterator_file "native/juce_linux_CommonFile.cpp")
file(READ "${_plinova_juce_dir_juce_core}/${_plinova_iterator_file}" _plinova_iterator)
plinova_mend_juce_text(_plinova_iterator juce_core "${_plinova_iterator_file}"
    "if (fnmatch (wildcardUTF8, de->d_name, FNM_CASEFOLD) == 0)"
    "if (fnmatch (wildcardUTF8, de->d_name, FNM_CASEFOLD) == 0 && plinova::isValidUtf8 (de->d_name, strlen (de->d_name)))")
plinova_write_mended_juce_file(juce_core "${_plinova_iterator_file}" "${_plinova_utf8_check}${_plinova_iterator}")
# (The unity file includes the iterator's file once for Linux and once for BSD.)

# - xml/juce_XmlElement.cpp: the single-line format (TextFormat::singleLine,
#   which the framework's own PropertySet uses for an XML value) wrote an
#   element that follows a text node with the indentation of the multi-line
#   format, and so wrote that format's line break, which the single-line
#   format leaves null: an element such as <a>x<b><c/></b></a> ended the
#   process (strlen of a null pointer). Such an element is written on the
#   one line, as every other one is; the multi-line format is as it was.
set(_plinova_xml_writer_file "xml/juce_XmlElement.cpp")
file(READ "${_plinova_juce_dir_juce_core}/${_plinova_xml_writer_file}" _plinova_xml_writer)
plinova_mend_juce_text(_plinova_xml_writer juce_core "${_plinova_xml_writer_file}"
    "lastWasTextNode ? 0 : (indentationLevel + (indentationLevel >= 0 ? 2 : 0))"
    "indentationLevel < 0 ? -1 : (lastWasTextNode ? 0 : indentationLevel + 2)")
plinova_write_mended_juce_file(juce_core "${_plinova_xml_writer_file}" "${_plinova_xml_writer}")
plinova_use_mended_juce_files(juce_core "${_plinova_string_file}" "${_plinova_iterator_file}" "${_plinova_xml_writer_file}")

# juce_gui_basics, with its Linux windowing and a window's focus mended:
# - native/x11/juce_linux_XWindowSystem.cpp, setTitle: JUCE 7.0.5 sets a
#   window's title only as WM_NAME and WM_ICON_NAME, through Xlib's conversion
#   for the locale, which in the C locale the program runs in keeps only what
#   Latin-1 has ("Bank Settings — Bank 1" arrives as "Bank Settings  Bank 1").
#   The title is also set as _NET_WM_NAME and _NET_WM_ICON_NAME, UTF-8 as it is
#   (UTF8_STRING), which a window manager shows before WM_NAME; WM_NAME and
#   WM_ICON_NAME stay JUCE's.
# - the same file, toBehind: it put the other window behind this one, not
#   this one behind the other (XRestackWindows lists the windows from the
#   top). A window that a modal one blocks (the window a question was asked
#   from) and that takes the focus or comes to the front has the modal
#   windows brought to the front through it: a click on Bank Settings then
#   buried its own question, which kept every window from input, out of
#   sight. The windows are listed the other way round, and nothing is
#   restacked when this window is behind the other already: a window manager
#   answers a request to put a window below another by lowering it below
#   every window (openbox does), which hid the window a question was asked
#   from behind the main window.
# - the same file, createWindow: a window made to ignore mouse clicks (a
#   drag's image, and the copy of it that fades out where it was dropped)
#   only left out the button events; the X server gives a click on it to its
#   ancestors, so it reached no window at all where on the other platforms it
#   goes to the window under it: a click on a pad just after something was
#   dropped on it was lost. Such a window has an empty input shape (the SHAPE
#   extension, from libXext, as JUCE's own shared-memory images), so clicks
#   pass through it.
# - the same file, handleFocusInEvent: a window's FocusIn is taken only when
#   the window was not marked focused, and a FocusIn or FocusOut only when the
#   X server's focus, asked as the event is read, agrees. When the focus goes
#   from a window to another and straight back (a click on the window a
#   question was asked from: it takes the keyboard, the window manager and the
#   program bring the question back to the front), both events are read once
#   the focus is back: the FocusOut is dropped, so the window stays marked
#   focused, and then its FocusIn is dropped too. The framework's keyboard
#   then stays with the component of the other window, while the keys go to
#   this one: its name field never had them, and a Return pressed in a file
#   chooser answered it. A FocusIn on a window the X server has the focus in
#   is now taken whenever the framework's keyboard is not in that window.
# - windows/juce_ComponentPeer.cpp, handleFocusGain: a window that a modal one
#   blocks gave the keyboard back to the component last focused in it when it
#   got the focus (a click on it), so the modal window on top lost the keys
#   and the first key pressed only brought it back. Such a window brings the
#   modal windows to the front instead, with the keyboard, as it does when
#   nothing in it had the focus.
set(_plinova_windowing_file "native/x11/juce_linux_XWindowSystem.cpp")
file(READ "${_plinova_juce_dir_juce_gui_basics}/${_plinova_windowing_file}" _plinova_windowing)
plinova_mend_juce_text(_plinova_windowing juce_gui_basics "${_plinova_windowing_file}" [=[
        X11Symbols::getInstance()->xSetWMIconName (display, windowH, &nameProperty);

        X11Symbols::getInstance()->xFree (nameProperty.value);
    }
]=] [=[
        X11Symbols::getInstance()->xSetWMIconName (display, windowH, &nameProperty);

        X11Symbols::getInstance()->xFree (nameProperty.value);
    }

    // The window manager's own title, in UTF-8 as it is.
    const auto* utf8 = title.toRawUTF8();
    const auto numBytes = (int) title.getNumBytesAsUTF8();
    xchangeProperty (windowH, XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_NAME"), atoms.utf8String, 8, utf8, numBytes);
    xchangeProperty (windowH, XWindowSystemUtilities::Atoms::getCreating (display, "_NET_WM_ICON_NAME"), atoms.utf8String, 8, utf8, numBytes);
]=])
plinova_mend_juce_text(_plinova_windowing juce_gui_basics "${_plinova_windowing_file}" [=[
    Window newStack[] = { topLevelA, topLevelB };

    XWindowSystemUtilities::ScopedXLock xLock;
]=] [=[
    XWindowSystemUtilities::ScopedXLock xLock;

    // Nothing when this window is behind the other already (the root's
    // children are listed from the bottom).
    {
        Window* windowList = nullptr;
        uint32 windowListSize = 0;
        Window parent, root = X11Symbols::getInstance()->xRootWindow (display, X11Symbols::getInstance()->xDefaultScreen (display));

        if (X11Symbols::getInstance()->xQueryTree (display, root, &root, &parent, &windowList, &windowListSize) != 0)
        {
            const auto deleter = makeXFreePtr (windowList);
            auto* end = windowList + windowListSize;
            auto* a = std::find (windowList, end, topLevelA);
            auto* b = std::find (windowList, end, topLevelB);

            if (a != end && b != end && a < b)
                return;
        }
    }

    // From the top: the other window, then this one behind it.
    Window newStack[] = { topLevelB, topLevelA };
]=])
plinova_mend_juce_text(_plinova_windowing juce_gui_basics "${_plinova_windowing_file}" [=[
    // Set the window context to identify the window handle object
    if (! peer->setWindowAssociation (windowH))
]=] [=[
    // Clicks pass through a window that ignores them: an empty input shape.
    if ((styleFlags & ComponentPeer::windowIgnoresMouseClicks) != 0)
    {
        using QueryVersion = int (*) (::Display*, int*, int*);
        using CombineRectangles = void (*) (::Display*, ::Window, int, int, int, XRectangle*, int, int, int);
        static DynamicLibrary xext ("libXext.so.6");
        static const auto queryVersion = (QueryVersion) xext.getFunction ("XShapeQueryVersion");
        static const auto combineRectangles = (CombineRectangles) xext.getFunction ("XShapeCombineRectangles");
        int major = 0, minor = 0;
        // Input shapes came with SHAPE 1.1: ShapeInput 2, ShapeSet 0, Unsorted 0.
        if (queryVersion != nullptr && combineRectangles != nullptr && queryVersion (display, &major, &minor) != 0
            && (major > 1 || (major == 1 && minor >= 1)))
            combineRectangles (display, windowH, 2, 0, 0, nullptr, 0, 0, 0);
    }

    // Set the window context to identify the window handle object
    if (! peer->setWindowAssociation (windowH))
]=])
plinova_mend_juce_text(_plinova_windowing juce_gui_basics "${_plinova_windowing_file}" [=[
    if (isFocused ((::Window) peer->getNativeHandle()) && ! peer->focused)
    {
        peer->focused = true;
        peer->handleFocusGain();
    }
]=] [=[
    if (isFocused ((::Window) peer->getNativeHandle())
        && (! peer->focused || ! peer->getComponent().hasKeyboardFocus (true)))
    {
        peer->focused = true;
        peer->handleFocusGain();
    }
]=])
plinova_write_mended_juce_file(juce_gui_basics "${_plinova_windowing_file}" "${_plinova_windowing}")

set(_plinova_peer_file "windows/juce_ComponentPeer.cpp")
file(READ "${_plinova_juce_dir_juce_gui_basics}/${_plinova_peer_file}" _plinova_peer)
plinova_mend_juce_text(_plinova_peer juce_gui_basics "${_plinova_peer_file}" [=[
    if (component.isParentOf (lastFocusedComponent)
          && lastFocusedComponent->isShowing()
          && lastFocusedComponent->getWantsKeyboardFocus())
]=] [=[
    if (component.isParentOf (lastFocusedComponent)
          && lastFocusedComponent->isShowing()
          && lastFocusedComponent->getWantsKeyboardFocus()
          && ! lastFocusedComponent->isCurrentlyBlockedByAnotherModalComponent())
]=])
plinova_write_mended_juce_file(juce_gui_basics "${_plinova_peer_file}" "${_plinova_peer}")
plinova_use_mended_juce_files(juce_gui_basics "${_plinova_windowing_file}" "${_plinova_peer_file}")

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
