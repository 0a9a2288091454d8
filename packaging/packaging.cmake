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
      "libc6 (>= 2.34), libstdc++6 (>= 12), libgcc-s1, libglib2.0-0 (>= 2.70), libgtk-3-0 (>= 3.24), libgdk-pixbuf-2.0-0, libwebkit2gtk-4.1-0 (>= 2.40), libjavascriptcoregtk-4.1-0 (>= 2.40), libssl3, libicu72")
endif()
include(CPack)
