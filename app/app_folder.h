#pragma once
// The application folder, where the settings file and the thumbnail cache live. Reads the
// environment; creates nothing. Any thread, so long as none changes the environment.
#include <string>

namespace settings::paths {

// "Quillmar" under $LOCALAPPDATA when it is an absolute path, else under $XDG_DATA_HOME
// when it is one, else under .local/share of $HOME when that is absolute or else of the
// password database's home folder, else under the temporary folder. Creates nothing.
std::string app_folder();
// The application folder joined with "settings.json". Creates nothing.
std::string settings_file();
// The application folder joined with "cache". Creates nothing.
std::string cache_folder();

}  // namespace settings::paths
