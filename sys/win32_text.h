#pragma once
// UTF-8 <-> UTF-16 and system error texts for the Win32 backends. Included only by
// *_win32.cpp files.

#include <windows.h>

#include <string>

#include "sys/error.h"

namespace halvex::sys {

std::wstring toWide(const std::string& text);
std::string toUtf8(const std::wstring& text);
// A zero-terminated text; nullptr gives "".
std::string toUtf8(const wchar_t* text);

// The system's message for an error code, without the trailing line break.
std::string systemMessage(DWORD code);

// An Error carrying `code` whose text is "<what>: <system message>".
Error win32Error(const std::string& what, DWORD code);
// The same for GetLastError().
Error lastWin32Error(const std::string& what);

}  // namespace halvex::sys
