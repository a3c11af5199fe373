# Script mode: cmake -DSOURCE_DIR=<top> [-DSTAMP=<file>] -P PlinovaCheckFileReads.cmake
#
# Fails when code outside src/platform/ opens a file for reading by its path
# through the framework: its file streams, File::loadFileAs..., readLines,
# a PropertiesFile, an XmlDocument, JSON::parse, a memory-mapped file, an
# image or a zip read from a File, a copy by path, or the C library's and
# the standard library's reading opens. Such an open waits for ever on a
# FIFO put under the name and checks nothing of what it opened. The
# program's files are read through src/platform/ (OpenedRegularFile,
# OpenedFileInputStream, readWholeTextFile, BoundedJson, RealFolderHandle,
# MappedRegularFile, copyRegularFile), which open once without waiting and
# check the open file. Writes STAMP when everything passes.

cmake_minimum_required(VERSION 3.25)
if(NOT SOURCE_DIR)
    message(FATAL_ERROR "SOURCE_DIR is not set")
endif()

# Each entry: a regular expression, then " @@ " and what to use instead,
# optionally then " @@ " and a regular expression of a use that reads no file.
set(_rules
    "(^|[^A-Za-z_])FileInputStream([^A-Za-z_]|$) @@ OpenedFileInputStream"
    "(\\.|->)createInputStream[ ]*\\( @@ OpenedFileInputStream"
    "loadFileAs(String|Data) @@ readWholeTextFile or readWholeRegularFile"
    "(\\.|->)readLines[ ]*\\( @@ readWholeTextFile"
    "MemoryMappedFile @@ MappedRegularFile"
    "(^|[^A-Za-z_])PropertiesFile[ ]*(\\(|>[ ]*\\(|[A-Za-z_]+[ ]*[({]) @@ AppSettingsStore (readAppSettingsFile) @@ PropertiesFile>?[ ]*\\([ ]*juce::File[ ]*\\([ ]*\\)"
    "getUserSettings|getCommonSettings @@ AppSettingsStore::getSettingsFile"
    "XmlDocument @@ readWholeTextFile, then juce::parseXML of the text"
    "JSON::parse @@ boundedJson::parse or boundedJson::parseFile"
    "ImageFileFormat::loadFrom|ImageCache::getFromFile|createFromImageFile @@ readWholeRegularFile, then the image from memory"
    "ZipFile[ ]*[A-Za-z_]*[ ]*[({][ ]*(juce::)?File[ ]*[({] @@ a ZipFile over an OpenedFileInputStream"
    "std::ifstream|std::fstream @@ OpenedRegularFile"
    "filesystem::copy @@ copyRegularFile"
    "(\\.|->)copyFileTo[ ]*\\( @@ copyRegularFile"
    "fopen[ ]*\\([^;]*\"r @@ OpenedRegularFile")

# A word each pattern holds, to pass over the files that hold none of them
# (the expressions themselves are too many for one).
set(_any "FileInputStream|createInputStream|loadFileAs|readLines|MemoryMappedFile|PropertiesFile|getUserSettings|getCommonSettings|XmlDocument|JSON::parse|ImageFileFormat|ImageCache|createFromImageFile|ZipFile|fstream|filesystem::copy|copyFileTo|fopen")

set(_failures)
file(GLOB_RECURSE _files LIST_DIRECTORIES false
    ${SOURCE_DIR}/src/*.h ${SOURCE_DIR}/src/*.hpp ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.c ${SOURCE_DIR}/src/*.mm)
foreach(_file IN LISTS _files)
    file(RELATIVE_PATH _rel ${SOURCE_DIR} ${_file})
    if(_rel MATCHES "^src/platform/")
        continue()
    endif()
    file(READ ${_file} _content)
    if(NOT _content MATCHES "${_any}")
        continue()
    endif()
    file(STRINGS ${_file} _lines)
    set(_number 0)
    foreach(_line IN LISTS _lines)
        math(EXPR _number "${_number} + 1")
        # Comments say what the code does not do.
        string(REGEX REPLACE "//.*$" "" _code "${_line}")
        string(STRIP "${_code}" _code)
        if(_code STREQUAL "" OR _code MATCHES "^(\\*|/\\*)")
            continue()
        endif()
        foreach(_rule IN LISTS _rules)
            string(REPLACE " @@ " ";" _parts "${_rule}")
            list(GET _parts 0 _pattern)
            list(GET _parts 1 _instead)
            list(LENGTH _parts _count)
            set(_harmless "")
            if(_count GREATER 2)
                list(GET _parts 2 _harmless)
            endif()
            if(_code MATCHES "${_pattern}" AND (_harmless STREQUAL "" OR NOT _code MATCHES "${_harmless}"))
                list(APPEND _failures "${_rel}:${_number}: ${_code}  (use ${_instead})")
            endif()
        endforeach()
    endforeach()
endforeach()

if(_failures)
    list(JOIN _failures "\n  " _text)
    message(FATAL_ERROR "Files opened for reading by path outside src/platform/:\n  ${_text}\n"
        "Read them through the platform's checked open, which never waits on a FIFO and checks what it opened.")
endif()

if(STAMP)
    file(TOUCH ${STAMP})
endif()
