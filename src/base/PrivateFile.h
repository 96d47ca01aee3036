// Files and folders that may hold patient data: every file the program writes goes through here.
//
// The rules: files are created 0600 and folders 0700; a symbolic link in the last component is
// never followed; a file that belongs to another user, has other hard links, or is not a regular
// file is refused, never written. A file written whole is written to a new 0600 file beside the
// target and renamed over it, so the old file is replaced, never written into.
#pragma once

#include <string>
#include <string_view>

#include "base/UniqueFd.h"

namespace lt {

// Reasons given besides the system's own messages.
inline constexpr std::string_view LinkReason = "the path is a symbolic link";
inline constexpr std::string_view NotFileReason = "the path is not a regular file";
inline constexpr std::string_view DirectoryReason = "the path is a directory";
inline constexpr std::string_view ForeignReason = "the file belongs to another user";
inline constexpr std::string_view HardLinkReason = "the file has other hard links";

// Opens `path` for writing in place, creating it 0600 when missing; an existing file of this user
// is set to 0600. Nothing is emptied: `append` opens with O_APPEND (logs), else at offset 0 (the
// caller truncates, after taking a lock say). Returns the descriptor (close-on-exec, blocking), or
// -1 with the reason in `error`.
int OpenPrivateFile(const std::string& path, bool append, std::string& error);

// Checks that `path` may be replaced: missing, or a regular file of this user with one link.
bool MayReplace(const std::string& path, std::string& error);

// A file written whole: Begin makes the 0600 file beside the target, Write adds to it, Commit
// renames it over the target. Destroyed uncommitted (or after any failure), it removes its file
// and the target is left as it was.
class PrivateReplacement {
public:
    PrivateReplacement() = default;
    ~PrivateReplacement();
    PrivateReplacement(const PrivateReplacement&) = delete;
    PrivateReplacement& operator=(const PrivateReplacement&) = delete;

    bool Begin(const std::string& path, std::string& error);
    bool Write(std::string_view bytes, std::string& error);
    bool Commit(std::string& error);
    int Fd() const { return fd_.Get(); }

private:
    void Abandon();

    std::string target_;
    std::string temp_;
    UniqueFd fd_;
};

// Replaces `path` with `content` as PrivateReplacement does. False with the reason in `error`.
bool ReplacePrivateFile(const std::string& path, std::string_view content, std::string& error);

// Creates the folder and every missing parent 0700. True when it is a directory afterwards;
// otherwise false with the reason in `error`.
bool MakePrivateFolders(const std::string& path, std::string& error);

// True when `path` itself (not a link to it) is a directory owned by this user; otherwise false
// with the reason in `error`.
bool IsOwnFolder(const std::string& path, std::string& error);

// Writes all of `bytes` to `fd`, continuing short writes. False with errno set on failure
// (ENOSPC when a write wrote nothing).
bool WriteAll(int fd, std::string_view bytes);

}  // namespace lt
