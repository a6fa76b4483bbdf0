// The application folder from the environment.
#include "app/app_folder.h"

#include <string_view>

#include "platform/process.h"

namespace settings::paths {
namespace {

std::string join(const std::string& base, std::string_view name) {
  if (base.empty()) return std::string(name);
  if (base.back() == '/') return base + std::string(name);
  return base + "/" + std::string(name);
}

}  // namespace

std::string app_folder() {
  constexpr std::string_view folder_name = "Quillmar";
  // An empty or relative base would put the settings into whatever the current folder is.
  if (auto base = platform::environment_variable("LOCALAPPDATA"); base && base->starts_with('/'))
    return join(*base, folder_name);
  if (auto data_home = platform::environment_variable("XDG_DATA_HOME"); data_home && data_home->starts_with('/'))
    return join(*data_home, folder_name);
  if (auto home = platform::home_folder()) return join(join(*home, ".local/share"), folder_name);
  return join(platform::temp_folder(), folder_name);
}

std::string settings_file() { return join(app_folder(), "settings.json"); }

std::string cache_folder() { return join(app_folder(), "cache"); }

}  // namespace settings::paths
