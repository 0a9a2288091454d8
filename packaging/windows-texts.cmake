# README.txt and LICENSE.txt of the Windows zip (cmake -P, from windows-zip.cmake).
cmake_minimum_required(VERSION 3.22)
file(READ "${SOURCE}/packaging/windows/README.txt" readme)
string(REPLACE "@VERSION@" "${VERSION}" readme "${readme}")

# The program's own licence: the first paragraph of the Debian copyright file.
file(READ "${SOURCE}/packaging/copyright" copyright)
string(REGEX MATCH "License: LicenseRef-proprietary\n([^\n]*\n)+" own "${copyright}")
string(REGEX REPLACE "^License: LicenseRef-proprietary\n" "" own "${own}")
string(REGEX REPLACE "\n\n.*$" "\n" own "${own}")
string(REGEX REPLACE "(^|\n) " "\\1" own "${own}")
set(license "tabulix-cli ${VERSION}\nCopyright 2026 ORBELLIN\n\n${own}\n")
string(APPEND license
  "tabulix-cli.exe has the runtime libraries of the GNU compiler and of MinGW-w64 linked into it:\n"
  "the GCC runtime library (GPL-3 with the GCC Runtime Library Exception), the C++ library, and\n"
  "the MinGW-w64 runtime and its thread library (winpthreads). Their notices follow, as Debian\n"
  "ships them.\n")
foreach(doc gcc-mingw-w64-base mingw-w64-x86-64-dev)
  set(path "/usr/share/doc/${doc}/copyright")
  if(NOT EXISTS "${path}")
    message(FATAL_ERROR "${path} is missing (scripts/install-deps windows)")
  endif()
  file(READ "${path}" notice)
  string(APPEND license "\n\n==== ${doc} ====\n\n${notice}")
endforeach()

function(write_crlf name text)
  string(REPLACE "\r\n" "\n" text "${text}")
  string(REPLACE "\n" "\r\n" text "${text}")
  file(WRITE "${OUT}/${name}" "${text}")
endfunction()
write_crlf(README.txt "${readme}")
write_crlf(LICENSE.txt "${license}")
