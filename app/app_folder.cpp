// The application folder from the environment.
#include "app/app_folder.h"

#include <string_view>

#include "platform/paths.h"
#include "platform/process.h"

namespace settings::paths {

using platform::join_path;

std::string app_folder() {
  constexpr std::string_view folder_name = "Quillmar";
  // An empty or relative base would put the settings into whatever the current folder is.
  if (auto base = platform::environment_variable("LOCALAPPDATA"); base && base->starts_with('/'))
    return join_path(*base, folder_name);
  if (auto data_home = platform::environment_variable("XDG_DATA_HOME"); data_home && data_home->starts_with('/'))
    return join_path(*data_home, folder_name);
  if (auto home = platform::home_folder()) return join_path(join_path(*home, ".local/share"), folder_name);
  return join_path(platform::temp_folder(), folder_name);
}

std::string settings_file() { return join_path(app_folder(), "settings.json"); }

std::string cache_folder() { return join_path(app_folder(), "cache"); }

}  // namespace settings::paths
