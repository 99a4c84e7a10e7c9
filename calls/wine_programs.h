// Windows programs that run under Wine: the process runs Wine's loader, and
// only the name of the .exe tells one program from another.
#pragma once

#include <string>
#include <string_view>

// Whether the program at `path` is Wine's loader: wine, wine64, their
// preloaders, or a packaged variant such as Debian's wine-stable.
bool isWineLoader(std::string_view path);

// The file name of the Windows program at `path` (a Windows path such as
// Wine gives its processes as their first argument, or a Unix path), in
// lower case as Wine writes it into desktop entries: "zoom.exe" for
// C:\Program Files\Zoom\bin\Zoom.exe. Empty unless it names an .exe.
std::string windowsProgramName(std::string_view path);
