// Installs the Windows sync root as the files-on-demand starter
// (fod::set_windows_starter): registered, connected and the top folder's
// placeholders made. Call once at start-up; elsewhere than on Windows it
// installs nothing, so starting keeps failing with CloudFilterUnavailable.
#pragma once

namespace lumvale::winfod {

void install_windows_syncroot_starter();

}  // namespace lumvale::winfod
