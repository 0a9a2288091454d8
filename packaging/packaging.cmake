# Desktop integration and the Debian package of the desktop program.
# Included from app/shell/CMakeLists.txt once the `tabulix` target exists.
include(GNUInstallDirs)
set(PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)

install(FILES ${PACKAGING_DIR}/com.orbellin.Tabulix.desktop
        DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${PACKAGING_DIR}/com.orbellin.Tabulix.metainfo.xml
        DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
foreach(size 16 24 32 48 64 128 256)
  install(FILES ${PACKAGING_DIR}/icons/tabulix-${size}.png
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/${size}x${size}/apps
          RENAME tabulix.png)
endforeach()
install(FILES ${PACKAGING_DIR}/icons/tabulix.svg
        DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

set(CPACK_PACKAGE_NAME tabulix)
set(CPACK_PACKAGE_VENDOR "ORBELLIN")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Offline delimited text diagnosis and conservative repair")
set(CPACK_PACKAGE_CONTACT "ORBELLIN <tabulix@orbellin.invalid>")
set(CPACK_PACKAGE_INSTALL_DIRECTORY Tabulix)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)  # tabulix_1.0.0_amd64.deb
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
string(CONCAT CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Tabulix checks one CSV, TSV or TXT file before it is imported into a\n"
    "spreadsheet, lets the user review opt-in repairs and exports a new copy\n"
    "with a JSON repair report. It never modifies the source, never replaces\n"
    "a file and never uses the network. Includes the tabulix-cli companion.")
set(CPACK_STRIP_FILES ON)
# The libraries the programs link, as dpkg-shlibdeps finds them (the
# symbols the window calls set the WebKitGTK floor, 2.40); a fixed list
# where dpkg-dev is not installed.
find_program(DPKG_SHLIBDEPS dpkg-shlibdeps)
if(DPKG_SHLIBDEPS)
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
else()
  set(CPACK_DEBIAN_PACKAGE_DEPENDS
      "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libglib2.0-0 (>= 2.70), libgtk-3-0 (>= 3.24), libgdk-pixbuf-2.0-0, libwebkit2gtk-4.1-0 (>= 2.40), libjavascriptcoregtk-4.1-0 (>= 2.40), libssl3, libicu72, zlib1g (>= 1:1.2.13)")
endif()

# Manual pages, made from each program's --help and the README whenever
# either changes; the test ManPages.FollowTheHelpAndTheReadme holds them to it.
find_program(GZIP gzip REQUIRED)
set(MAN_DIR ${CMAKE_BINARY_DIR}/man)
set(MAN_FILES "")
foreach(program tabulix tabulix-cli)
  if(program STREQUAL "tabulix")
    set(summary "check a CSV or TSV file before a spreadsheet import, and repair a copy")
    set(other tabulix-cli)
  else()
    set(summary "diagnose, review and export delimited text files from scripts")
    set(other tabulix)
  endif()
  set(man_args -DPROGRAM=$<TARGET_FILE:${program}> -DNAME=${program} -DVERSION=${PROJECT_VERSION}
               -DSUMMARY=${summary} -DREADME=${PROJECT_SOURCE_DIR}/README.md -DSEE_ALSO=${other}
               -DOUTPUT=${MAN_DIR}/${program}.1)
  add_custom_command(
    OUTPUT ${MAN_DIR}/${program}.1 ${MAN_DIR}/${program}.1.gz
    COMMAND ${CMAKE_COMMAND} ${man_args} -P ${PACKAGING_DIR}/man-page.cmake
    COMMAND ${GZIP} -9nkf ${MAN_DIR}/${program}.1
    DEPENDS ${program} ${PROJECT_SOURCE_DIR}/README.md ${PACKAGING_DIR}/man-page.cmake
    COMMENT "Writing the manual page ${program}.1"
    VERBATIM)
  list(APPEND MAN_FILES ${MAN_DIR}/${program}.1.gz)
  if(TABULIX_BUILD_TESTS)
    add_test(NAME ManPages.FollowTheHelpAndTheReadme.${program}
             COMMAND ${CMAKE_COMMAND} ${man_args} -DCHECK=ON -P ${PACKAGING_DIR}/man-page.cmake)
  endif()
endforeach()

# The package's own documents: the machine-readable copyright and the
# changelog, compressed as Debian expects.
add_custom_command(
  OUTPUT ${CMAKE_BINARY_DIR}/doc/changelog.gz
  COMMAND ${CMAKE_COMMAND} -E copy ${PACKAGING_DIR}/changelog ${CMAKE_BINARY_DIR}/doc/changelog
  COMMAND ${GZIP} -9nf ${CMAKE_BINARY_DIR}/doc/changelog
  DEPENDS ${PACKAGING_DIR}/changelog
  VERBATIM)
add_custom_target(package-documents ALL DEPENDS ${MAN_FILES} ${CMAKE_BINARY_DIR}/doc/changelog.gz)
install(FILES ${MAN_FILES} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
install(FILES ${PACKAGING_DIR}/copyright ${CMAKE_BINARY_DIR}/doc/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/tabulix)

include(CPack)
