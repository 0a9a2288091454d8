cmake_minimum_required(VERSION 3.22)
# Writes the GResource description of the page folder (every file under
# PAGE_DIR, served below /app) and the window icons (below /icons).
# Run as: cmake -DPAGE_DIR=... -DICON_DIR=... -DOUTPUT=... -P page-resources.cmake
file(GLOB_RECURSE page_files RELATIVE ${PAGE_DIR} ${PAGE_DIR}/*)
list(SORT page_files)
if(NOT "index.html" IN_LIST page_files)
  message(FATAL_ERROR "The page folder ${PAGE_DIR} has no index.html; build frontend/ first")
endif()
set(xml "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<gresources>\n  <gresource prefix=\"/app\">\n")
foreach(f IN LISTS page_files)
  string(APPEND xml "    <file>${f}</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n  <gresource prefix=\"/icons\">\n")
foreach(size 16 24 32 48 64 128 256)
  string(APPEND xml "    <file>tabulix-${size}.png</file>\n")
endforeach()
string(APPEND xml "  </gresource>\n</gresources>\n")
file(WRITE ${OUTPUT} "${xml}")
