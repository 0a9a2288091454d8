/*
 * Carries names between UTF-8 and the UTF-16 that Windows calls take, and turns Windows error
 * codes into errno values. systemName builds on wideName: a short name passes through unchanged, a
 * long one is made absolute by the system and then put in its long form.
 */
#include "system_windows.h"

#include <windows.h>

#include <cerrno>

#include "wide.h"

namespace tabulix {

std::wstring wideName(std::string_view utf8) {
  // wchar_t holds 16 bits on Windows, so copying unit by unit keeps surrogate pairs intact.
  const std::u16string units = utf16FromUtf8(utf8);
  return std::wstring(units.begin(), units.end());
}

std::string utf8Name(std::wstring_view wide) {
  return utf8FromUtf16(std::u16string(wide.begin(), wide.end()));
}

std::wstring systemName(std::string_view utf8) {
  std::wstring name = wideName(utf8);
  // 248: the limit of a folder's name, a little below the file's 260.
  if (name.size() < 248) return name;
  // Without a buffer the call returns the size including the closing NUL; the second call returns
  // the length without it, so a complete result has n < needed.
  const DWORD needed = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
  if (needed == 0) return name;  // the call that takes it then gives the error
  std::wstring full(needed, L'\0');
  const DWORD n = ::GetFullPathNameW(name.c_str(), needed, full.data(), nullptr);
  // The path can outgrow the buffer if the current directory changes between the two calls; the
  // plain name is then used.
  if (n == 0 || n >= needed) return name;
  full.resize(n);
  const std::u16string longForm = longPathForm(std::u16string(full.begin(), full.end()));
  return std::wstring(longForm.begin(), longForm.end());
}

int errnoFromWindows(unsigned long error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:  // a folder on the way is missing, as ENOENT says on Linux
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
      return ENOENT;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_FILENAME_EXCED_RANGE:
      return ENAMETOOLONG;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return EOPNOTSUPP;
    default:
      return EIO;
  }
}

}  // namespace tabulix
