// Opening a file by a relative path so that no step of the path ever leaves
// a given directory, even while other processes rename, replace or relink
// what the path passes through. Resolving a path, checking the result and
// then opening it is not enough: a directory swapped for a symbolic link
// between the check and the open leads the open out of the tree.
#pragma once

#include <string>

// Opens `path` ("/" separated; leading separators ignored; empty names the
// directory itself) below the directory open at `root` (an O_PATH or
// read descriptor, which stays the caller's), with open(2) `flags`.
// ".." and symbolic links are followed only while they stay below `root`;
// absolute link targets and magic links (/proc/<pid>/fd/...) are refused.
// Uses openat2 (RESOLVE_BENEATH), and walks the path itself where the
// kernel lacks it. Returns the new descriptor, or -1 with errno set (EXDEV
// for a path that leads out). Thread-safe.
int openBeneath(int root, const std::string& path, int flags);

// The walk behind openBeneath() on kernels without openat2: one component
// at a time, each opened relative to the directory descriptor before it
// without following a link, so that what was checked is what is used.
// Same contract as openBeneath(); exposed so that tests reach it anywhere.
int openBeneathByWalking(int root, const std::string& path, int flags);
