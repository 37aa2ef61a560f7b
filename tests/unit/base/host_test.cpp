/*
 * Exercises the host file helpers and the name maps. Files are written and read back in a fresh
 * directory under /tmp, and each fatal path runs through capture_fatal, so its exit status and
 * standard error can be compared exactly. Each test removes its directory at the end.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "../../support/fatal.h"
#include "base/base.h"

namespace fs = std::filesystem;

// mkdtemp replaces the six X characters with a unique suffix, creates the directory and returns
// its path.
static std::string scratch_dir() {
    char tmpl[] = "/tmp/vesk-host-XXXXXX";
    return mkdtemp(tmpl);
}

// Keeps only the permission, setuid, setgid and sticky bits, so the file-type bits stay out of the
// comparisons.
static mode_t mode_of(const std::string& path) {
    struct stat st;
    stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

TEST(Host, ReadFileReturnsEveryByte) {
    std::string dir = scratch_dir();
    std::string path = dir + "/f";
    const uint8_t bytes[] = {'a', 0, 0xff, '\n'};
    // The bytes include a NUL and 0xFF, so the check also shows that reading is not cut short at a
    // zero byte.
    write_file(path, bytes, sizeof bytes);
    EXPECT_EQ(read_file(path), std::string("a\0\xff\n", 4));
    write_file(path, bytes, 0);
    EXPECT_EQ(read_file(path), "");
    fs::remove_all(dir);
}

TEST(Host, UnreadableInputsAreIOErrors) {
    std::string dir = scratch_dir();
    // A missing path and a directory both give the same fatal message.
    for (std::string path : {dir + "/missing", dir}) {
        FatalResult r = capture_fatal([&] { read_file(path); });
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "veskc: I/O error or file too large\n") << path;
    }
    fs::remove_all(dir);
}

// A FIFO without a writer, a device or a socket fails at once instead of
// blocking in open or read; the alarm turns a hang into a failed case.
TEST(Host, InputsThatAreNoRegularFileFailAtOnce) {
    std::string dir = scratch_dir();
    std::string fifo = dir + "/fifo.vk";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::string sock = dir + "/sock.vk";
    int s = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", sock.c_str());
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
    // Two devices join the FIFO and the socket: /dev/zero never ends and /dev/tty could wait for
    // input. Each of the four must end with the same fatal line.
    for (std::string path : {fifo, sock, std::string("/dev/zero"), std::string("/dev/tty")}) {
        FatalResult r = capture_fatal([&] {
            // If read_file blocked, SIGALRM would kill the child after ten seconds; the child then
            // does not exit normally, so its status is -1 and the case fails.
            alarm(10);
            read_file(path);
        });
        EXPECT_EQ(r.status, 1) << path;
        EXPECT_EQ(r.err, "veskc: I/O error or file too large\n") << path;
    }
    close(s);
    fs::remove_all(dir);
}

TEST(Host, NewProgramsAreExecutableExistingFilesKeepTheirMode) {
    std::string dir = scratch_dir();
    // Setting umask to 022 makes the expected modes independent of the caller's mask. The old mask
    // is restored at the end.
    mode_t mask = umask(022);
    const uint8_t byte = 1;
    write_file(dir + "/prog", &byte, 1);
    EXPECT_EQ(mode_of(dir + "/prog"), 0755u);
    // With false as the fourth argument, the new file gets 0644 instead of 0755.
    write_file(dir + "/text", &byte, 1, false);
    EXPECT_EQ(mode_of(dir + "/text"), 0644u);
    // Rewriting an existing file keeps the mode it already has, here 0700, rather than setting
    // 0755 again.
    chmod((dir + "/prog").c_str(), 0700);
    write_file(dir + "/prog", &byte, 1);
    EXPECT_EQ(mode_of(dir + "/prog"), 0700u);
    umask(mask);
    fs::remove_all(dir);
}

TEST(Host, FailedWriteLeavesNothingBehind) {
    std::string dir = scratch_dir();
    const uint8_t byte = 1;
    // The parent directories do not exist, so the write fails. is_empty then shows that no
    // temporary or partial file was left in dir.
    FatalResult r = capture_fatal([&] { write_file(dir + "/no/such/dir/out", &byte, 1); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskc: I/O error or file too large\n");
    EXPECT_TRUE(fs::is_empty(dir));
    fs::remove_all(dir);
}

TEST(Host, DieWritesTheMessageUnchanged) {
    // The message has no trailing newline, and die adds none.
    FatalResult r = capture_fatal([] { die("veskc: no newline"); });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskc: no newline");
}

// Calling map_set on an existing key replaces its value in place, so "b" stays first in keys.
// NAME_MAP_LIMIT distinct keys fit, and only a new key beyond them ends the run with "Map
// overflow".
TEST(NameMaps, KeepOrderAndOverflowAtTheLimit) {
    NameMap<int> m;
    map_set(m, "b", 1);
    map_set(m, "a", 2);
    map_set(m, "b", 3);
    EXPECT_EQ(m.keys, (std::vector<std::string>{"b", "a"}));
    EXPECT_EQ(map_get(m, "b", 0), 3);
    EXPECT_EQ(map_get(m, "c", -1), -1);
    FatalResult r = capture_fatal([] {
        NameMap<int> big;
        for (size_t i = 0; i < NAME_MAP_LIMIT; i++) map_set(big, std::to_string(i), 0);
        map_set(big, "0", 1);  // replacing a key never overflows
        map_set(big, "one more", 0);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "veskc: Map overflow\n");
}
