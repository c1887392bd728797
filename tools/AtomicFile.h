#pragma once

#include <string>

namespace admin {

// Files that appear whole or not at all: a reader (the engine, another
// dbengine) sees either the old content or the new, never a half-written file.

// Creates a new empty file in the folder of `target`, exclusively, with mode
// 0666 less the umask, and returns its path; `fd` receives the open
// descriptor (write-only). Throws AdminError naming the folder.
std::string createSiblingFile(const std::string& target, int& fd);

// Replaces or creates `path` with `content` through a file beside it renamed
// over it. The new file keeps the mode and, where allowed, the owner of the
// one it replaces; a symbolic link is followed, so the link stays a link.
// Throws AdminError naming `path`; on failure `path` is unchanged.
void writeFileAtomically(const std::string& path, const std::string& content);

// Renames `from` to `to` unless `to` exists; never replaces a file.
// Throws AdminError naming `to`.
void moveNoReplace(const std::string& from, const std::string& to);

// Removes `path` if it exists; errors are ignored (used to clean up).
void removeQuietly(const std::string& path) noexcept;

} // namespace admin
