# The program's UI typeface (Open Sans, from Debian's fonts-open-sans) is
# compiled into plinova_ui as binary data, so text measures and looks the same
# on every machine whatever fonts it has installed.

function(plinova_embed_ui_fonts)
    if(NOT TARGET plinova_ui)
        return()
    endif()
    find_file(PLINOVA_UI_FONT_REGULAR OpenSans-Regular.ttf
        PATHS /usr/share/fonts/truetype/open-sans /usr/share/fonts/opentype/open-sans
        NO_DEFAULT_PATH REQUIRED)
    find_file(PLINOVA_UI_FONT_BOLD OpenSans-Bold.ttf
        PATHS /usr/share/fonts/truetype/open-sans /usr/share/fonts/opentype/open-sans
        NO_DEFAULT_PATH REQUIRED)

    set(out ${PROJECT_BINARY_DIR}/generated/ui/EmbeddedUiFonts.cpp)
    add_custom_command(
        OUTPUT ${out}
        COMMAND ${CMAKE_COMMAND}
            -DOUTPUT=${out}
            -DNAMESPACE=plinova::embedded
            "-DINPUTS=uiFontRegular=${PLINOVA_UI_FONT_REGULAR}|uiFontBold=${PLINOVA_UI_FONT_BOLD}"
            -P ${PROJECT_SOURCE_DIR}/cmake/PlinovaEmbedFile.cmake
        DEPENDS ${PLINOVA_UI_FONT_REGULAR} ${PLINOVA_UI_FONT_BOLD}
                ${PROJECT_SOURCE_DIR}/cmake/PlinovaEmbedFile.cmake
        COMMENT "Embedding the UI typeface"
        VERBATIM)
    target_sources(plinova_ui PRIVATE ${out})
    set_source_files_properties(${out} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
