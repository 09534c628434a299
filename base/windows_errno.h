// Windows reports the failures of its own file calls (MoveFileExW, ...) as
// system error codes, while the C runtime's calls and every caller here
// speak errno: the one mapping between them for file operations. Built for
// Windows only.
#pragma once

namespace lumvale {

// errno for a GetLastError() code of a file operation; EIO when unknown.
int errno_of_windows_error(unsigned long error);

}  // namespace lumvale
