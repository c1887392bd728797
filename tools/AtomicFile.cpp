/*
 * Puts a file in place in one step: the content is prepared under a temporary name in the same
 * folder and then renamed, because a rename cannot cross file systems. writeFileAtomically
 * replaces a file by resolving links, creating the temporary file, filling it, flushing it to disk
 * and renaming it, in that order. moveNoReplace does the last step alone for a file its caller has
 * built, and refuses a name that is taken. Both finish by trying to flush the folder, which is
 * where the new name itself is recorded.
 */
#include "AtomicFile.h"

#include "AdminError.h"
#include "ErrorText.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace admin {

namespace {

// Text only, the disk is not consulted: "a.ini" gives ".", "/a.ini" gives "/" and "conf/a.ini"
// gives "conf". The result is never empty for such paths, so it can be opened or joined with "/".
std::string folderOf(const std::string& path)
{
    const auto slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? std::string("/") : path.substr(0, slash);
}

std::string errnoText(int err) { return std::strerror(err); }

// Where the bytes of `path` really live: a symbolic link is replaced by its
// target, so that renaming over it keeps the link.
std::string followLink(const std::string& path)
{
    struct stat st {};
    // A path that does not exist yet also leaves here unchanged, which is how a new file gets its
    // name.
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
        return path;
    // realpath() writes up to PATH_MAX bytes into a buffer the caller supplies, so the array must
    // not be smaller.
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf))
        return buf;
    // A dangling link: write where it points, relative to the link's folder.
    const ssize_t n = ::readlink(path.c_str(), buf, sizeof buf - 1);
    if (n <= 0)
        return path;
    // readlink() adds no terminating zero, so the length has to come from n.
    const std::string target(buf, size_t(n));
    // A link /etc/a.ini pointing to "../b/c.ini" gives "/etc/../b/c.ini"; without the folder the
    // target would be looked up from the current folder.
    return target[0] == '/' ? target : folderOf(path) + "/" + target;
}

void writeAll(int fd, const std::string& content, const std::string& what)
{
    // write() may accept only part of the buffer, so `done` counts what is stored and the next
    // call continues from there.
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            // A signal arrived before any byte was taken, so the same piece is tried again.
            if (errno == EINTR)
                continue;
            throw AdminError("cannot write " + what + ": " + errnoText(errno));
        }
        done += size_t(n);
    }
}

// A rename changes the folder, not the file, so the folder needs its own fsync. Errors are
// ignored: by now the file already stands under its final name.
void syncFolder(const std::string& folder) noexcept
{
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

} // namespace

std::string createSiblingFile(const std::string& target, int& fd)
{
    // Shared by all threads of the process, so two calls get different numbers; the process id in
    // the name separates processes.
    static std::atomic<unsigned> counter{0};
    const auto slash = target.find_last_of('/');
    const std::string prefix = slash == std::string::npos ? std::string() : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // For the target "conf/a.ini" in process 42 the first name is "conf/.a.ini.tmp-42-0".
        const std::string candidate = prefix + "." + base + ".tmp-" + std::to_string(::getpid()) + "-"
                                      + std::to_string(counter++);
        fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0)
            return candidate;
        // Only a taken name is worth another attempt; any other error, such as a missing folder,
        // would come back each time.
        if (errno != EEXIST)
            throw AdminError("cannot create a file in the folder " + engine::quotedPath(folderOf(target)) + ": "
                             + errnoText(errno));
    }
    throw AdminError("cannot create a file in the folder " + engine::quotedPath(folderOf(target))
                     + ": every temporary name is taken");
}

void writeFileAtomically(const std::string& path, const std::string& content)
{
    const std::string target = followLink(path);
    struct stat old {};
    const bool exists = ::stat(target.c_str(), &old) == 0;
    // ENOENT alone means that there is nothing to replace. After any other error it is unknown
    // what stands there.
    if (!exists && errno != ENOENT)
        throw AdminError("cannot write " + engine::quotedPath(path) + ": " + errnoText(errno));
    if (exists && !S_ISREG(old.st_mode))
        throw AdminError("cannot write " + engine::quotedPath(path) + ": it is not a regular file");
    // rename() needs only the folder to be writable; a file that its owner
    // made read-only is respected all the same.
    if (exists && ::access(target.c_str(), W_OK) != 0)
        throw AdminError("cannot write " + engine::quotedPath(path) + ": " + errnoText(errno));

    int fd = -1;
    std::string tmp;
    try {
        tmp = createSiblingFile(target, fd);
    } catch (const AdminError& e) {
        throw AdminError("cannot write " + engine::quotedPath(path) + ": " + e.what());
    }
    try {
        writeAll(fd, content, tmp);
        if (exists) {
            // Done before the rename, so the file never appears under its final name with the
            // wrong mode. A newly created file skips this and keeps the mode from
            // createSiblingFile.
            if (::fchmod(fd, old.st_mode & 07777) != 0)
                throw AdminError("cannot set the mode of " + engine::quotedPath(tmp) + ": " + errnoText(errno));
            // Only root may give a file away; anyone else keeps owning what
            // they wrote, which is what they would get from an editor too.
            if (::fchown(fd, old.st_uid, old.st_gid) != 0 && errno != EPERM)
                throw AdminError("cannot set the owner of " + engine::quotedPath(tmp) + ": " + errnoText(errno));
        }
        // The content must reach the disk before the rename does, or a crash could leave the final
        // name on an incomplete file.
        if (::fsync(fd) != 0)
            throw AdminError("cannot write " + engine::quotedPath(tmp) + ": " + errnoText(errno));
        const int closed = ::close(fd);
        // Cleared before the result is checked: the handler below closes any fd that is not
        // negative, and this one must not be closed twice.
        fd = -1;
        if (closed != 0)
            throw AdminError("cannot write " + engine::quotedPath(tmp) + ": " + errnoText(errno));
        if (::rename(tmp.c_str(), target.c_str()) != 0)
            throw AdminError("cannot rename " + engine::quotedPath(tmp) + " to " + engine::quotedPath(target) + ": "
                             + errnoText(errno));
    } catch (const AdminError& e) {
        if (fd >= 0)
            ::close(fd);
        removeQuietly(tmp);
        throw AdminError("cannot write " + engine::quotedPath(path) + ": " + e.what());
    }
    syncFolder(folderOf(target));
}

void moveNoReplace(const std::string& from, const std::string& to)
{
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        syncFolder(folderOf(to));
        return;
    }
    // Kept at once, since later calls may overwrite errno.
    int err = errno;
    // Some file systems cannot rename without replacing; a hard link refuses
    // an existing name just as well.
    if (err == EINVAL || err == ENOSYS) {
        if (::link(from.c_str(), to.c_str()) == 0) {
            ::unlink(from.c_str());
            syncFolder(folderOf(to));
            return;
        }
        // From here the error of link() counts, so a taken name is reported alike on both routes.
        err = errno;
    }
    if (err == EEXIST)
        throw AdminError(engine::quotedPath(to) + " already exists");
    throw AdminError("cannot create " + engine::quotedPath(to) + ": " + errnoText(err));
}

void removeQuietly(const std::string& path) noexcept
{
    if (!path.empty())
        ::unlink(path.c_str());
}

} // namespace admin
