// The rules that tell a file or folder again.
#include "app/same_file.h"

namespace engine {

bool same_node(const platform::FileIdentity& noted, const platform::FileIdentity& now) {
  return noted.birth && now.birth && noted.inode == now.inode && *noted.birth == *now.birth;
}

bool is_listed_file(const platform::FileIdentity& listed, const platform::FileIdentity& now) {
  // same_node is false when either creation time is missing, so without this flag no file lacking
  // one would ever pass.
  const bool nodes_told = listed.birth && now.birth;
  return listed.device == now.device && (!nodes_told || same_node(listed, now)) && listed.size == now.size &&
         listed.last_write == now.last_write;
}

bool same_file(const platform::FileIdentity& noted, const platform::FileIdentity& now) {
  // Must come first: an equal size and last-write time would otherwise accept the file below.
  if (noted.birth && now.birth && *noted.birth != *now.birth) return false;
  // With a creation time missing, only the size and last-write time can match.
  return (noted.size == now.size && noted.last_write == now.last_write) || same_node(noted, now);
}

}  // namespace engine
