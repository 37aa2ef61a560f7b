#include "base/host.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

void die(const std::string& message) {
#ifdef VESK_FUZZ
    // Fuzz targets run many inputs in one process: unwind to the harness.
    throw VeskFatal{message};
#endif
    std::fflush(stdout);
    size_t done = 0;
    while (done < message.size()) {
        ssize_t n = ::write(2, message.data() + done, message.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        done += size_t(n);
    }
    std::exit(1);
}

std::string read_file(const std::string& path) {
    // Opened non-blocking so that a FIFO without a writer (or a device that
    // waits) cannot hold the open; only a regular file is read, and a
    // regular file's reads never block anyway.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) die(MSG_IO_ERROR);
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(fd);
        die(MSG_IO_ERROR);
    }
    int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        ::close(fd);
        die(MSG_IO_ERROR);
    }
    // Read straight into a string of the file's size: no chunk copies and no
    // regrowth.  A file that grows while it is read still reads to its end.
    std::string text;
    size_t have = 0;
    text.resize(size_t(st.st_size) + 1);
    for (;;) {
        if (have == text.size()) text.resize(text.size() * 2);
        ssize_t n = ::read(fd, text.data() + have, text.size() - have);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            ::close(fd);
            die(MSG_IO_ERROR);
        }
        if (n == 0) break;
        have += size_t(n);
    }
    ::close(fd);
    text.resize(have);
    return text;
}

static bool write_all(int fd, const uint8_t* bytes, size_t length) {
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd, bytes + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += size_t(n);
    }
    return true;
}

void write_file(const std::string& path, const uint8_t* bytes, size_t length, bool executable) {
    mode_t mode = executable ? 0755 : 0644;
    struct stat st;
    bool exists = ::stat(path.c_str(), &st) == 0;
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or pipe (/dev/null, a FIFO) is written in place.
        int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
        if (fd < 0) die(MSG_IO_ERROR);
        bool ok = write_all(fd, bytes, length);
        if (::close(fd) != 0 || !ok) die(MSG_IO_ERROR);
        return;
    }
    std::string temp = path + ".veskc-tmp";
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) die(MSG_IO_ERROR);
    mode_t mask = ::umask(0);
    ::umask(mask);
    mode_t final_mode = exists ? (st.st_mode & 07777) : (mode & ~mask);
    bool ok = write_all(fd, bytes, length) && ::fchmod(fd, final_mode) == 0;
    if (::close(fd) != 0) ok = false;
    if (!ok || ::rename(temp.c_str(), path.c_str()) != 0) {
        ::unlink(temp.c_str());
        die(MSG_IO_ERROR);
    }
}
