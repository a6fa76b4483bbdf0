#pragma once
// Whether a file is still the one a listing read: the rule a keep or reject uses before it moves
// a file, and a listing of the folder again before it takes over what was read of it.
#include "platform/files.h"

namespace engine {

// By what a rename keeps of a file: the program's own moves and undos never make it another.
bool is_listed_file(const platform::FileIdentity& listed, const platform::FileIdentity& now);

}  // namespace engine
