# `make windows-zip`: tabulix-cli-VERSION-windows-x86_64.zip in build/windows,
# holding tabulix-cli.exe (stripped), README.txt and LICENSE.txt (the
# program's licence, then the notices of the runtime libraries linked into it,
# from the build machine's Debian packages). CR LF line ends for the texts;
# the entries' times are the commit's, so the same sources give the same zip.
set(TABULIX_ZIP_NAME "tabulix-cli-${PROJECT_VERSION}-windows-x86_64")
set(TABULIX_ZIP_DIR "${CMAKE_BINARY_DIR}/zip/${TABULIX_ZIP_NAME}")
add_custom_target(windows-zip
  COMMAND ${CMAKE_COMMAND} -E rm -rf "${CMAKE_BINARY_DIR}/zip"
  COMMAND ${CMAKE_COMMAND} -E make_directory "${TABULIX_ZIP_DIR}"
  COMMAND ${CMAKE_STRIP} -o "${TABULIX_ZIP_DIR}/tabulix-cli.exe" "$<TARGET_FILE:tabulix-cli>"
  COMMAND ${CMAKE_COMMAND} -DVERSION=${PROJECT_VERSION} -DSOURCE=${PROJECT_SOURCE_DIR}
          -DOUT=${TABULIX_ZIP_DIR} -P ${PROJECT_SOURCE_DIR}/packaging/windows-texts.cmake
  COMMAND ${CMAKE_COMMAND} -E chdir "${CMAKE_BINARY_DIR}/zip"
          ${CMAKE_COMMAND} -E tar cf "${CMAKE_BINARY_DIR}/${TABULIX_ZIP_NAME}.zip" --format=zip
          "--mtime=${TABULIX_SOURCE_TIME}" "${TABULIX_ZIP_NAME}"
  DEPENDS tabulix-cli
  COMMENT "Packing ${TABULIX_ZIP_NAME}.zip"
  VERBATIM)
