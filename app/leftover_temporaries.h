#pragma once
// Temporary files that a writer names "<prefix>.<id>.tmp" after its process id, or
// "<prefix>.<id>.N.tmp" when that name was taken (N from 1 to 99), and that a process which
// ended between its write and its rename leaves behind. Any thread; blocks for the I/O.
#include <optional>
#include <string>
#include <string_view>

namespace leftovers {

// The writer's process id in `name` when it is such a temporary name after `prefix`; nothing
// for any other name.
std::optional<unsigned> temporary_writer(std::string_view name, std::string_view prefix);

// Removes the regular file at `path`, a temporary file of process `writer`, once that process
// cannot still be writing it: it has ended, or the file was last written more than an hour ago
// (no write takes that long, so an id given since to another process does not keep it). A
// running writer's file, and anything not a regular file, stay.
void remove_if_leftover(const std::string& path, unsigned writer);

}  // namespace leftovers
