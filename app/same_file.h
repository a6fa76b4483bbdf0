#pragma once
// Whether a file or folder found now is the one the program noted before: the one rule by which
// a decision checks the files it is about to move and an undo tells its own files and folders
// from another card's. Pure; any thread.
#include "platform/files.h"

namespace engine {

// One node of a file system, told by its inode and creation time. Without a creation time on
// both sides a node number is no evidence: a FUSE mount without the backing inode numbers numbers
// a file anew each time the kernel reads it in again, another card in the same reader or mounted
// in turn brings the same device and inode numbers, and device numbers change at every mount of
// some drives.
bool same_node(const platform::FileIdentity& noted, const platform::FileIdentity& now);

// The file that was listed, by what a rename keeps of it: its drive, its size and last-write time
// and, where creation times are kept, its node. The program's own moves and undos are renames, so
// they never make a file count as another.
bool is_listed_file(const platform::FileIdentity& listed, const platform::FileIdentity& now);

// The file that a step moved, on the drive it was moved on or on that card back under another
// device number: its size and last-write time, or its very node rewritten in place by another
// program. Every move keeps a file's creation time, so a differing one is another file.
bool same_file(const platform::FileIdentity& noted, const platform::FileIdentity& now);

}  // namespace engine
