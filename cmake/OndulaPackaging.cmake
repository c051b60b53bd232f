# What `cmake --install` and cpack deliver besides the two programs: the
# documentation, the man page of ondula (Linux), and the packages: a Debian
# package from a Linux build, a ZIP from the Windows build.

set(ONDULA_DOCS ${PROJECT_SOURCE_DIR}/README.md ${PROJECT_SOURCE_DIR}/CHANGELOG.md)
if(WIN32)
    # Windows users open these with a double click: the licence gets the
    # extension that tells the system it is text.
    configure_file(${PROJECT_SOURCE_DIR}/packaging/INSTALL-WINDOWS.txt.in
                   ${PROJECT_BINARY_DIR}/packaging/INSTALL-WINDOWS.txt @ONLY NEWLINE_STYLE CRLF)
    install(FILES ${ONDULA_DOCS} ${PROJECT_BINARY_DIR}/packaging/INSTALL-WINDOWS.txt
            DESTINATION ${ONDULA_INSTALL_DOCDIR})
    install(FILES ${PROJECT_SOURCE_DIR}/LICENSE DESTINATION ${ONDULA_INSTALL_DOCDIR}
            RENAME LICENSE.txt)
else()
    # Beside the licence, the copyright file a Debian system looks for in
    # every package's documentation, in Debian's machine-readable form.
    file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence_text)
    string(STRIP "${licence_text}" licence_text)
    string(REGEX REPLACE "\n\n" "\n.\n" licence_text "${licence_text}")
    string(REPLACE "\n" "\n " licence_text "${licence_text}")
    file(WRITE ${PROJECT_BINARY_DIR}/packaging/copyright
        "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\n"
        "Upstream-Name: ondula\n\n"
        "Files: *\n"
        "Copyright: 2024-2026 the Ondula developers\n"
        "License: Expat\n ${licence_text}\n")
    install(FILES ${ONDULA_DOCS} ${PROJECT_SOURCE_DIR}/LICENSE
                  ${PROJECT_BINARY_DIR}/packaging/copyright
            DESTINATION ${ONDULA_INSTALL_DOCDIR})
endif()

# The man page, written by help2man from `ondula --help` of this very build,
# compressed as Debian keeps man pages. Not for a cross build, whose program
# cannot run here.
if(NOT CMAKE_CROSSCOMPILING)
    find_program(ONDULA_HELP2MAN help2man DOC "help2man, for the man page of ondula")
    find_program(ONDULA_GZIP gzip DOC "gzip, for the man page of ondula")
    set(ONDULA_INSTALL_MANDIR ${CMAKE_INSTALL_MANDIR}/man1 CACHE STRING
        "Folder of the man page, relative to the prefix")
    if(ONDULA_HELP2MAN AND ONDULA_GZIP)
        set(man_dir ${PROJECT_BINARY_DIR}/man)
        configure_file(${PROJECT_SOURCE_DIR}/packaging/ondula.h2m.in ${man_dir}/ondula.h2m @ONLY)
        add_custom_command(OUTPUT ${man_dir}/ondula.1 ${man_dir}/ondula.1.gz
            COMMAND ${CMAKE_COMMAND} -DHELP2MAN=${ONDULA_HELP2MAN} -DGZIP=${ONDULA_GZIP}
                    -DPROGRAM=$<TARGET_FILE:ondula> -DVERSION=${PROJECT_VERSION}
                    -DINCLUDE=${man_dir}/ondula.h2m -DOUTPUT=${man_dir}/ondula.1
                    -P ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
            DEPENDS ondula ${man_dir}/ondula.h2m ${PROJECT_SOURCE_DIR}/cmake/ManPage.cmake
            COMMENT "Writing the man page of ondula"
            VERBATIM)
        add_custom_target(ondula_man ALL DEPENDS ${man_dir}/ondula.1.gz)
        install(FILES ${man_dir}/ondula.1.gz DESTINATION ${ONDULA_INSTALL_MANDIR})
    else()
        message(STATUS "help2man or gzip not found: no man page, and install will fail "
                       "(scripts/setup.sh installs help2man)")
        install(CODE "message(FATAL_ERROR \"The man page of ondula needs help2man and gzip, \
which were not found when this build was configured: apt-get install help2man, then \
configure again.\")")
    endif()
endif()

# The preview page, built by the WebAssembly build (the web preset) and
# named here: copied into preview/ beside the programs, where ondula preview
# finds it in the build tree, and installed with them.
set(ONDULA_PREVIEW_PAGE "" CACHE FILEPATH
    "The preview page of a WebAssembly build (build/web/ondula-preview.html), or empty for none")
if(ONDULA_PREVIEW_PAGE)
    set(preview_copy ${CMAKE_RUNTIME_OUTPUT_DIRECTORY}/preview/ondula-preview.html)
    add_custom_command(OUTPUT ${preview_copy}
        COMMAND ${CMAKE_COMMAND} -E copy ${ONDULA_PREVIEW_PAGE} ${preview_copy}
        DEPENDS ${ONDULA_PREVIEW_PAGE}
        COMMENT "Copying the preview page"
        VERBATIM)
    add_custom_target(ondula_preview_page ALL DEPENDS ${preview_copy})
    install(FILES ${preview_copy} DESTINATION ${ONDULA_INSTALL_PREVIEWDIR})
endif()

# The packages. cpack in the build folder writes them into packages/.
set(CPACK_PACKAGE_NAME ondula)
set(CPACK_PACKAGE_VENDOR "the Ondula developers")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "radial travelling-wave distortion effect, as a plug-in and a command-line tool")
# Lines under 80 columns, as a package's long description wants them.
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION
    "Ondula is a video effect of the category Distort: a sine wave over the"
    "distance from a centre travels outward with time and displaces the pixels,"
    "in 8 and 16 bits per channel. The package holds the effect as a plug-in"
    "library and ondula, the command-line host that loads it and renders"
    "images, numbered PNG sequences and clips with it.")
string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}"
    "An OpenFX bundle, /usr/OFX/Plugins/Ondula.ofx.bundle, brings the effect to"
    "the compositors that load OpenFX plug-ins.")
if(NOT WIN32 AND FREI0R_INCLUDE_DIR)
    string(JOIN "\n" CPACK_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}"
        "A frei0r filter module, /usr/lib/frei0r-1/ondula.so, applies the effect"
        "in ffmpeg (-vf frei0r=ondula), MLT (Kdenlive, Shotcut) and GStreamer;"
        "Kdenlive and Shotcut get a panel for it with units and keyframes.")
endif()
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/packages)
set(CPACK_PACKAGE_CHECKSUM SHA256)
# Packages carry no debug information; the build tree keeps it.
set(CPACK_STRIP_FILES ON)
set(CPACK_VERBATIM_VARIABLES ON)
set(CPACK_SOURCE_GENERATOR "")

if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_PACKAGE_FILE_NAME Ondula-${PROJECT_VERSION}-win64)
    set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
    set(ONDULA_PACKAGE_MAINTAINER "The Ondula developers <maintainers@ondula.invalid>"
        CACHE STRING "The Maintainer field of the Debian package")
    set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${ONDULA_PACKAGE_MAINTAINER})
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # ondula_VERSION-RELEASE_ARCH.deb
    set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
    set(CPACK_DEBIAN_PACKAGE_SECTION graphics)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    # The libraries both files link, as dpkg-shlibdeps finds them.
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    # Clips are encoded by ffmpeg; stills and PNG sequences work without it.
    set(CPACK_DEBIAN_PACKAGE_RECOMMENDS ffmpeg)
    set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
endif()
include(CPack)
