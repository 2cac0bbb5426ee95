/*
 * Writes a text to a path by a method chosen from what the path finally names. Symbolic links are
 * followed first, so that the rename replaces the file at their end and not the link. Regular and
 * missing files go through a temporary file and a rename; character devices and FIFOs are written
 * directly. Each helper reports success as its result and leaves the reason in the shared failure
 * string, where clean-up after an error must not overwrite the first cause.
 */
#include "wholefile.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <limits.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr int kMaxLinks = 40;    // as the kernel's own limit on nested links
constexpr int kNameTries = 100;  // unique temporary names tried before giving up

std::string callFailed(const char* call, int err)
{
    return std::string(call) + ": " + strerror(err);
}

// The directory part, never empty, so that a "/" and a name can be appended: "a/b" gives "a", "/b"
// gives "/" and "b" gives ".".
std::string directoryOf(const std::string& path)
{
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

// The file a chain of symbolic links ends at; path itself if it is none.
bool resolveLinks(std::string path, std::string& target, std::string& failure)
{
    for (int i = 0; i < kMaxLinks; ++i) {
        struct stat status;
        // A path that lstat cannot read also ends the chain, so a link to a missing file yields
        // that file's name, and writeWholeFile then creates it.
        if (lstat(path.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) {
            target = path;
            return true;
        }
        char link[PATH_MAX];
        // readlink adds no terminator, so one byte is kept back for it.
        const ssize_t length = readlink(path.c_str(), link, sizeof link - 1);
        if (length < 0) {
            failure = callFailed("readlink", errno);
            return false;
        }
        link[length] = '\0';
        // A relative link counts from the directory holding the link, not from the working
        // directory: "/a/b" linking to "../c" becomes "/a/../c".
        path = link[0] == '/' ? std::string(link) : directoryOf(path) + "/" + link;
    }
    failure = callFailed("readlink", ELOOP);
    return false;
}

// Loops because write may take only part of the text: if 4 of 10 bytes go out, the next call
// offers the remaining 6. An interrupted call is repeated, and an empty text succeeds without a
// write.
bool writeAll(int fd, const std::string& text, std::string& failure)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            failure = callFailed("write", errno);
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// A FIFO or a character device, written where it is. A FIFO nobody reads
// is refused rather than waited for.
bool writeInPlace(const std::string& path, const std::string& text, std::string& failure)
{
    // O_NONBLOCK makes opening a FIFO without a reader fail with ENXIO at once. O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = errno == ENXIO ? std::string("open: no process reads the FIFO")
                                 : callFailed("open", errno);
        return false;
    }
    // Clears O_NONBLOCK again, since otherwise a full FIFO would fail writeAll with EAGAIN instead
    // of making it wait.
    bool written = fcntl(fd, F_SETFL, 0) == 0;
    if (!written) {
        failure = callFailed("fcntl", errno);
    } else {
        written = writeAll(fd, text, failure);
    }
    if (close(fd) != 0 && written) {
        failure = callFailed("close", errno);
        written = false;
    }
    return written;
}

// A temporary file in directory, created exclusively with a name no one can
// guess; -1 with failure set if none could be made.
int createTemporary(const std::string& directory, const std::string& base, std::string& name,
                    std::string& failure)
{
    for (int i = 0; i < kNameTries; ++i) {
        uint64_t random = 0;
        if (getrandom(&random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
            random ^= static_cast<uint64_t>(getpid()) << 32 ^ static_cast<uint64_t>(i);
        }
        char suffix[24];
        snprintf(suffix, sizeof suffix, ".%012llx",
                 static_cast<unsigned long long>(random & 0xFFFFFFFFFFFFULL));
        name = directory;
        name += "/.";
        name += base;
        name += suffix;
        const int fd =
            open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
        if (fd >= 0) {
            return fd;
        }
        // Only a name already taken is worth another try; other errors, such as a missing
        // directory, would recur.
        if (errno != EEXIST) {
            failure = callFailed("open", errno);
            return -1;
        }
    }
    failure = callFailed("open", EEXIST);
    return -1;
}

// Here existing is the status of the file to be replaced, or null if there is none; the new file
// then keeps the mode that open gave it under the umask. After a failed step the later ones are
// skipped, but the descriptor is still closed and the temporary file removed.
bool replaceByRename(const std::string& path, const struct stat* existing, const std::string& text,
                     std::string& failure)
{
    const size_t slash = path.rfind('/');
    const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string temporary;
    const int fd = createTemporary(directoryOf(path), base, temporary, failure);
    if (fd < 0) {
        return false;
    }
    bool written = true;
    // fchmod ignores the umask, so the old permission bits carry over exactly; the mask drops the
    // file type from st_mode.
    if (existing != nullptr && fchmod(fd, existing->st_mode & 07777) != 0) {
        failure = callFailed("fchmod", errno);
        written = false;
    }
    written = written && writeAll(fd, text, failure);
    // On disk before it takes the old file's place: a crash leaves one of the two.
    if (written && fsync(fd) != 0) {
        failure = callFailed("fsync", errno);
        written = false;
    }
    // close can report a late write error, so it is checked before the rename, while the old file
    // is still in place.
    if (close(fd) != 0 && written) {
        failure = callFailed("close", errno);
        written = false;
    }
    if (written && rename(temporary.c_str(), path.c_str()) != 0) {
        failure = callFailed("rename", errno);
        written = false;
    }
    if (!written) {
        unlink(temporary.c_str());
    }
    return written;
}

}  // namespace

bool writeWholeFile(const std::string& path, const std::string& text, std::string& failure)
{
    std::string target;
    if (!resolveLinks(path, target, failure)) {
        return false;
    }
    struct stat status;
    if (stat(target.c_str(), &status) != 0) {
        if (errno != ENOENT) {
            failure = callFailed("stat", errno);
            return false;
        }
        return replaceByRename(target, nullptr, text, failure);
    }
    if (S_ISREG(status.st_mode)) {
        return replaceByRename(target, &status, text, failure);
    }
    if (S_ISCHR(status.st_mode) || S_ISFIFO(status.st_mode)) {
        return writeInPlace(target, text, failure);
    }
    failure = S_ISDIR(status.st_mode)
                  ? "a directory: not written"
                  : "neither a regular file, a character device nor a FIFO: not written";
    return false;
}
