# Install layout and the Debian package (cpack -G DEB).
#
# The program finds its shipped data as <prefix>/share/vexbridge beside <prefix>/bin
# (src/app/WorkingFolder.cpp), so these two places are fixed here rather than taken from
# GNUInstallDirs, whose values can be changed per build.
set(VX_DATA_DIR share/vexbridge)

install(TARGETS vexbridge RUNTIME DESTINATION bin)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sound DESTINATION ${VX_DATA_DIR})
if(EXISTS ${PROJECT_SOURCE_DIR}/docs/readme.htm)
    install(FILES ${PROJECT_SOURCE_DIR}/docs/readme.htm DESTINATION ${VX_DATA_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/scripts/irc/vexbridge.py
              ${PROJECT_SOURCE_DIR}/scripts/irc/README.md
        DESTINATION ${VX_DATA_DIR}/irc)
install(PROGRAMS ${PROJECT_SOURCE_DIR}/tools/vxspeak/vxspeak.py DESTINATION ${VX_DATA_DIR}/vxspeak)
if(EXISTS ${PROJECT_SOURCE_DIR}/README.md)
    install(FILES ${PROJECT_SOURCE_DIR}/README.md DESTINATION share/doc/vexbridge)
endif()

# Desktop menu entry, its AppStream description for software centres, and the icon in every
# size drawn, plus the scalable original.
install(FILES ${PROJECT_SOURCE_DIR}/dist/vexbridge.desktop DESTINATION share/applications)
install(FILES ${PROJECT_SOURCE_DIR}/dist/org.vexbridge.vexbridge.metainfo.xml
        DESTINATION share/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/src/res/icons/hicolor DESTINATION share/icons)
install(FILES ${PROJECT_SOURCE_DIR}/src/res/icon.svg DESTINATION share/icons/hicolor/scalable/apps
        RENAME vexbridge.svg)

# Manual pages are installed compressed; -n keeps the name and time out of the header, so the
# same page always gives the same bytes.
find_program(VX_GZIP gzip REQUIRED)
set(VX_MANPAGE ${PROJECT_BINARY_DIR}/vexbridge.6.gz)
add_custom_command(OUTPUT ${VX_MANPAGE}
    COMMAND ${VX_GZIP} -9 -n -c ${PROJECT_SOURCE_DIR}/docs/vexbridge.6 > ${VX_MANPAGE}
    DEPENDS ${PROJECT_SOURCE_DIR}/docs/vexbridge.6
    COMMENT "Compressing the manual page"
    VERBATIM)
add_custom_target(vexbridge_manpage ALL DEPENDS ${VX_MANPAGE})
install(FILES ${VX_MANPAGE} DESTINATION share/man/man6)

# Who the package comes from: the authors' address when the build names one; else whoever
# builds the package, named the Debian way (DEBFULLNAME, DEBEMAIL); else a reserved address
# that reaches no one, said plainly at configure time.
if(VX_AUTHORS_EMAIL)
    set(VX_PACKAGE_CONTACT "the Vexbridge developers <${VX_AUTHORS_EMAIL}>")
elseif(DEFINED ENV{DEBEMAIL} AND "$ENV{DEBEMAIL}" MATCHES "^[A-Za-z0-9._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]+$")
    set(VX_PACKAGER_NAME "the Vexbridge developers")
    if(DEFINED ENV{DEBFULLNAME} AND NOT "$ENV{DEBFULLNAME}" MATCHES "[<>\n]")
        set(VX_PACKAGER_NAME "$ENV{DEBFULLNAME}")
    endif()
    set(VX_PACKAGE_CONTACT "${VX_PACKAGER_NAME} <$ENV{DEBEMAIL}>")
else()
    set(VX_PACKAGE_CONTACT "the Vexbridge developers <maintainer@vexbridge.invalid>")
    message(STATUS "The Debian package names no reachable maintainer: set VX_AUTHORS_EMAIL "
                   "or DEBEMAIL to give it one")
endif()

# The licence and the history, where Debian keeps them: the copyright file as it is, the
# changelog compressed the same reproducible way as the manual page.
set(CPACK_DEBIAN_PACKAGE_RELEASE 1)
set(VX_DOC_DIR share/doc/vexbridge)
configure_file(${PROJECT_SOURCE_DIR}/dist/debian/changelog.in ${PROJECT_BINARY_DIR}/changelog @ONLY)
set(VX_CHANGELOG ${PROJECT_BINARY_DIR}/changelog.Debian.gz)
add_custom_command(OUTPUT ${VX_CHANGELOG}
    COMMAND ${VX_GZIP} -9 -n -c ${PROJECT_BINARY_DIR}/changelog > ${VX_CHANGELOG}
    DEPENDS ${PROJECT_BINARY_DIR}/changelog
    COMMENT "Compressing the changelog"
    VERBATIM)
add_custom_target(vexbridge_changelog ALL DEPENDS ${VX_CHANGELOG})
install(FILES ${VX_CHANGELOG} ${PROJECT_SOURCE_DIR}/dist/debian/copyright DESTINATION ${VX_DOC_DIR})

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME vexbridge)
set(CPACK_PACKAGE_VENDOR "the Vexbridge developers")
set(CPACK_PACKAGE_CONTACT "${VX_PACKAGE_CONTACT}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "Quake 2 team-play companion: game proxy, team chat and IRC relay")
# The long description keeps its line breaks: the control file wants lines under 80 columns.
set(CPACK_PACKAGE_DESCRIPTION
"Each player of a team runs a copy on the machine where they play. It starts
Quake 2 through a proxy on that machine and links the copies of the team, so
that team chat typed in one player's game shows up in the teammates' games and
windows. It relays team traffic through IRC with a WeeChat script, speaks team
chat with espeak-ng, and plays sound cues that teammates send to each other.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# dpkg-shlibdeps turns the libraries the program links into versioned Depends (Qt 6,
# libcanberra, libsodium, the C and C++ runtimes). The rest is optional: speech (espeak-ng,
# and python3 for the speech helper), the IRC relay (WeeChat with its Python plugin) and View
# Readme (xdg-open); Email Authors hands its message to the local mail transport.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "espeak-ng, python3, weechat-python, xdg-utils")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "default-mta | mail-transport-agent")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
