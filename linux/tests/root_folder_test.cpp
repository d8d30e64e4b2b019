// SPDX-License-Identifier: MIT
// Opening below a folder, with openat2 and without: every way out refused,
// every way that stays below followed to the file the kernel would reach.
#include "root_folder.h"
#include "host_tree.h"

#include <linux/openat2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <tuple>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct Way {
    const char *path;
    int flags;
    const char *reaches;  // the file opened, relative to the folder and no link on the way; null when refused
    int error;
};

// The flags the host opens with, each with links inside the folder and out
// of it, dangling, and last; O_CLOEXEC goes with every one.
constexpr int pathOnly = O_PATH, linkItself = O_PATH | O_NOFOLLOW, pathFolder = O_PATH | O_DIRECTORY,
              folder = O_RDONLY | O_DIRECTORY, node = O_RDONLY | O_NONBLOCK | O_NOCTTY,
              port = O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW;

const Way ways[] = {
    {"a/b/file", O_RDONLY, "a/b/file", 0},
    {"a//b/./file", O_RDONLY, "a/b/file", 0},
    {"a/../a/b/file", O_RDONLY, "a/b/file", 0},
    {"a/same/b/file", O_RDONLY, "a/b/file", 0},   // a link that stays below
    {"inside/file", O_RDONLY, "a/b/file", 0},
    {"toFile", O_RDONLY, "a/b/file", 0},
    {"toFile", O_RDONLY | O_NOFOLLOW, nullptr, ELOOP},
    {"inside/file", O_RDONLY | O_NOFOLLOW, "a/b/file", 0},  // only the last link is not followed
    {"", O_RDONLY | O_DIRECTORY, ".", 0},
    {"a/..", O_RDONLY | O_DIRECTORY, ".", 0},
    {"a/b/..", O_RDONLY | O_DIRECTORY, "a", 0},
    {"/a/b/file", O_RDONLY, nullptr, EXDEV},
    {"..", O_RDONLY, nullptr, EXDEV},
    {"../x", O_RDONLY, nullptr, EXDEV},
    {"a/../../x", O_RDONLY, nullptr, EXDEV},
    {"a/up/x", O_RDONLY, nullptr, EXDEV},         // a link leading above
    {"outside/secret", O_RDONLY, nullptr, EXDEV},  // an absolute link
    {"loop", O_RDONLY, nullptr, ELOOP},
    {"a/b/file/x", O_RDONLY, nullptr, ENOTDIR},
    {"a/missing", O_RDONLY, nullptr, ENOENT},
    {"dangling", O_RDONLY, nullptr, ENOENT},
    // O_PATH opens a last link only with O_NOFOLLOW; without, its target,
    // which must be below too.
    {"toFile", pathOnly, "a/b/file", 0},
    {"inside", pathOnly, "a/b", 0},
    {"a/same", pathOnly, "a", 0},
    {"dangling", pathOnly, nullptr, ENOENT},
    {"outside", pathOnly, nullptr, EXDEV},
    {"a/up", pathOnly, nullptr, EXDEV},
    {"loop", pathOnly, nullptr, ELOOP},
    {"a/b/file", pathOnly, "a/b/file", 0},
    {"toFile", linkItself, "toFile", 0},
    {"outside", linkItself, "outside", 0},
    {"a/up", linkItself, "a/up", 0},
    {"dangling", linkItself, "dangling", 0},
    {"inside/file", linkItself, "a/b/file", 0},
    {"outside/secret", linkItself, nullptr, EXDEV},
    {"inside", pathFolder, "a/b", 0},
    {"toFile", pathFolder, nullptr, ENOTDIR},
    {"a/up", pathFolder, nullptr, EXDEV},
    {"outside", pathFolder, nullptr, EXDEV},
    {"", pathFolder, ".", 0},
    {"a/..", pathFolder, ".", 0},
    {"..", pathFolder, nullptr, EXDEV},
    {"inside", folder, "a/b", 0},
    {"outside", folder, nullptr, EXDEV},
    {"a/b/file", folder, nullptr, ENOTDIR},
    {"a/fifo", node, "a/fifo", 0},
    {"toFifo", node, "a/fifo", 0},
    {"toFile", node, "a/b/file", 0},
    {"outside/secret", node, nullptr, EXDEV},
    {"a/up", node, nullptr, EXDEV},
    {"a/b/file", port, "a/b/file", 0},
    {"a/b", port, nullptr, EISDIR},
    {"toFile", port, nullptr, ELOOP},
    {"toFifo", port, nullptr, ELOOP},
    {"outside", port, nullptr, ELOOP},
    {"inside/file", port, "a/b/file", 0},
    // A trailing '/' or "." asks for a directory, and follows the link before it.
    {"inside/", O_RDONLY | O_NOFOLLOW, "a/b", 0},
    {"inside/.", linkItself | O_DIRECTORY, "a/b", 0},
    {"inside/", port, nullptr, EISDIR},
    {"toFile/", O_RDONLY, nullptr, ENOTDIR},
    {"a/b/file/", pathOnly, nullptr, ENOTDIR},
    {"a/b/file/.", O_RDONLY, nullptr, ENOTDIR},
    {"a/up/", linkItself, nullptr, EXDEV},
};

// What an open answered: the file reached, or the error.
std::tuple<dev_t, ino_t, int> reached(int fd) {
    if (fd < 0) return {0, 0, errno};
    struct stat opened;
    const bool known = fstat(fd, &opened) == 0;
    close(fd);
    if (!known) return {0, 0, -1};
    return {opened.st_dev, opened.st_ino, 0};
}

std::string flagNames(int flags) {
    const int mode = flags & O_ACCMODE;
    std::string names = mode == O_RDWR ? "O_RDWR" : mode == O_WRONLY ? "O_WRONLY" : "O_RDONLY";
    for (auto [flag, name] : {std::pair{O_PATH, "O_PATH"}, {O_DIRECTORY, "O_DIRECTORY"}, {O_NOFOLLOW, "O_NOFOLLOW"},
                              {O_NONBLOCK, "O_NONBLOCK"}, {O_NOCTTY, "O_NOCTTY"}})
        if (flags & flag) names += std::string("|") + name;
    return names;
}

std::string wayName(const char *path, int flags) { return std::string("\"") + path + "\" " + flagNames(flags); }

using linux_host::Openat2;
using Opener = int (*)(int, std::string_view, int);

// The tree the ways go through; outside holds what they must not reach.
void buildWays(HostTree &tree, HostTree &outside) {
    tree.file("a/b/file", "in");
    tree.fifo("a/fifo");
    tree.rawLink("a/same", "../a");
    tree.rawLink("a/up", "../..");
    tree.rawLink("inside", "a/b");
    tree.rawLink("toFile", "a/b/file");
    tree.rawLink("toFifo", "a/fifo");
    tree.rawLink("loop", "loop");
    tree.rawLink("dangling", "a/missing");
    outside.file("secret", "out");
    tree.rawLink("outside", outside.root());
}

// What openat2 answers on a busy machine, where renames and mounts elsewhere
// keep racing its checks of "..": try again, every time.
long alwaysRaced(int, const char *, void *, size_t) {
    errno = EAGAIN;
    return -1;
}

// What openat2 answers where it is missing (ENOSYS) or a sandbox refuses it.
template <int error>
long refused(int, const char *, void *, size_t) {
    errno = error;
    return -1;
}

template <Openat2 openat2>
int openThrough(int dirFd, std::string_view path, int flags) {
    return linux_host::openBeneathWith(openat2, dirFd, path, flags);
}

struct Walk {
    const char *name;
    Opener open;
};

const Walk walks[] = {
    {"Openat2", &linux_host::openBeneath},
    {"Stepwise", &linux_host::openBeneathStepwise},
    {"Openat2AlwaysRaced", &openThrough<&alwaysRaced>},
    {"Openat2RefusedEPERM", &openThrough<&refused<EPERM>>},
    {"Openat2RefusedEACCES", &openThrough<&refused<EACCES>>},
    {"Openat2Missing", &openThrough<&refused<ENOSYS>>},
};

void PrintTo(const Walk &walk, std::ostream *out) { *out << walk.name; }

class OpenBeneath : public testing::TestWithParam<Walk> {};

TEST_P(OpenBeneath, StaysBelowTheFolder) {
    HostTree tree;
    HostTree outside;
    buildWays(tree, outside);
    int folderFd = open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);

    for (const Way &way : ways) {
        SCOPED_TRACE(wayName(way.path, way.flags));
        const auto answer = reached(GetParam().open(folderFd, way.path, way.flags | O_CLOEXEC));
        if (!way.reaches) {
            EXPECT_EQ(std::get<2>(answer), way.error) << strerror(std::get<2>(answer));
        } else {
            struct stat expected;
            ASSERT_EQ(lstat((tree.root() + way.reaches).c_str(), &expected), 0);
            EXPECT_EQ(answer, std::make_tuple(expected.st_dev, expected.st_ino, 0)) << strerror(std::get<2>(answer));
        }
    }
    close(folderFd);
}

INSTANTIATE_TEST_SUITE_P(Each, OpenBeneath, testing::ValuesIn(walks),
                         [](const testing::TestParamInfo<Walk> &info) { return info.param.name; });

// The kernel's own answer, however often others' renames and mounts race it.
long kernelOpenat2(int dirFd, const char *path, int flags) {
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS;
    long fd = -1;
    for (int attempt = 0; attempt < 100000; ++attempt) {
        fd = syscall(SYS_openat2, dirFd, path[0] ? path : ".", &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    return fd;
}

// Every way with every flag the host opens with reaches through each walk what
// the kernel's openat2 reaches, or fails as it does.
TEST(OpenBeneath, EveryWalkAnswersAsOpenat2WithEachFlagInUse) {
    HostTree tree;
    HostTree outside;
    buildWays(tree, outside);
    int folderFd = open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    const long probe = kernelOpenat2(folderFd, ".", O_PATH | O_CLOEXEC);
    if (probe < 0) GTEST_SKIP() << "no openat2 here: " << strerror(errno);
    close(static_cast<int>(probe));
    const int flagsInUse[] = {pathOnly, linkItself, pathFolder, folder, node, O_RDONLY | O_NONBLOCK, port,
                              O_WRONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW,
                              O_RDONLY | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW};
    for (const Way &way : ways)
        for (int flags : flagsInUse) {
            flags |= O_CLOEXEC;
            const auto expected = reached(static_cast<int>(kernelOpenat2(folderFd, way.path, flags)));
            for (const Walk &walk : walks) {
                SCOPED_TRACE(wayName(way.path, flags) + " " + walk.name);
                EXPECT_EQ(reached(walk.open(folderFd, way.path, flags)), expected);
            }
        }
    close(folderFd);
}

// Counting openat2s that answer `answer`: to every path, or (as to a file that
// is immutable) to all but ".".
int calls = 0;
int answer = 0;
long refusingAll(int, const char *, void *, size_t) {
    ++calls;
    errno = answer;
    return -1;
}
long refusingTheFile(int dirFd, const char *path, void *, size_t) {
    ++calls;
    errno = answer;
    return std::string_view(path) == "." ? openat(dirFd, path, O_PATH | O_CLOEXEC) : -1;
}

// Only a refusal of the call itself keeps openat2 from being tried again: an
// EACCES or an EPERM of one file may be that file's, and a race passes.
TEST(OpenBeneath, TriesOpenat2AgainUnlessTheCallItselfIsRefused) {
    HostTree tree;
    tree.file("a/b/file", "in");
    int folderFd = open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folderFd, 0);
    struct stat file;
    ASSERT_EQ(lstat((tree.root() + "a/b/file").c_str(), &file), 0);
    const struct {
        Openat2 openat2;
        int error;
        bool kept;
    } answers[] = {{refusingAll, ENOSYS, true},     {refusingAll, EPERM, true},   {refusingTheFile, EPERM, false},
                   {refusingAll, EACCES, false},    {refusingAll, EAGAIN, false}};
    for (const auto &[openat2, error, kept] : answers) {
        SCOPED_TRACE(std::string(strerrorname_np(error)) + (openat2 == refusingTheFile ? " to the file only" : ""));
        std::atomic<bool> refusedHere{false};
        answer = error;
        for (int time = 0; time < 2; ++time) {
            calls = 0;
            const int fd =
                linux_host::openBeneathWith(openat2, folderFd, "a/b/file", O_RDONLY | O_CLOEXEC, &refusedHere);
            EXPECT_EQ(reached(fd), std::make_tuple(file.st_dev, file.st_ino, 0));
            EXPECT_EQ(calls > 0, time == 0 || !kept) << "time " << time;
        }
        EXPECT_EQ(refusedHere, kept);
    }
    close(folderFd);
}

TEST(RootFolder, TakesAbsolutePathsAsBelowItAndReadsLinksWithoutFollowing) {
    HostTree tree;
    tree.file("a/b/file", "in");
    tree.rawLink("a/link", "b/file");
    tree.rawLink("escape", "/etc/passwd");
    linux_host::RootFolder root(tree.root());

    int fd = root.open("/a/b/file", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(root.readLink("/a/link"), "b/file");
    EXPECT_EQ(root.readLink("escape"), "/etc/passwd");
    EXPECT_EQ(root.readLink("a/b/file"), std::nullopt);  // no link
    EXPECT_EQ(root.open("escape", O_RDONLY | O_CLOEXEC), -1);

    linux_host::RootFolder missing(tree.root() + "none");
    EXPECT_EQ(missing.open("a/b/file", O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(missing.readLink("a/link"), std::nullopt);
}

size_t openDescriptors() {
    return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                             std::filesystem::directory_iterator()));
}

// Kept folders only shorten the walk: every way, those that leave a kept
// folder again included, reaches what it reaches from the root, or fails alike.
TEST(KeptFolders, OpenAndReadLinksAsTheRootDoes) {
    HostTree tree;
    HostTree outside;
    buildWays(tree, outside);
    linux_host::RootFolder root(tree.root());
    const std::vector<std::vector<std::string>> keptSets = {{"a"}, {"a/b"}, {"a", "a/b"}, {"inside"}, {"a/same"}};
    const char *links[] = {"a/same", "a/up", "inside", "toFile", "loop", "outside", "a/same/same", "a/b/file"};
    for (const std::vector<std::string> &keptSet : keptSets) {
        linux_host::KeptFolders folders(root);
        for (const std::string &path : keptSet) folders.keepOpen(path);
        for (const Way &way : ways) {
            if (way.path[0] == '/') continue;  // the root takes a leading '/' as itself
            SCOPED_TRACE(keptSet.back() + " kept, \"" + way.path + "\"");
            EXPECT_EQ(reached(folders.open(way.path, way.flags | O_CLOEXEC)),
                      reached(root.open(way.path, way.flags | O_CLOEXEC)));
        }
        for (const char *link : links) {
            SCOPED_TRACE(keptSet.back() + " kept, link \"" + link + "\"");
            EXPECT_EQ(folders.readLink(link), root.readLink(link));
        }
    }
    linux_host::KeptFolders folders(root);
    folders.keepOpen("a");
    EXPECT_EQ(std::get<2>(reached(folders.open("a/b/file", O_RDONLY | O_CLOEXEC))), 0);
    EXPECT_EQ(std::get<2>(reached(folders.open("a/up/x", O_RDONLY | O_CLOEXEC))), EXDEV);
    EXPECT_EQ(std::get<2>(reached(folders.open("a/../outside/secret", O_RDONLY | O_CLOEXEC))), EXDEV);
}

TEST(KeptFolders, KeepAFewAndCloseThemAtTheEnd) {
    HostTree tree;
    for (int i = 0; i < 12; ++i) tree.directory("d" + std::to_string(i));
    linux_host::RootFolder root(tree.root());
    const size_t before = openDescriptors();
    {
        linux_host::KeptFolders folders(root);
        for (int round = 0; round < 2; ++round)
            for (int i = 0; i < 12; ++i) folders.keepOpen("d" + std::to_string(i));
        folders.keepOpen("missing");
        EXPECT_EQ(openDescriptors(), before + 8);
        EXPECT_EQ(std::get<2>(reached(folders.open("d0", O_RDONLY | O_DIRECTORY | O_CLOEXEC))), 0);  // let go, still opens
    }
    EXPECT_EQ(openDescriptors(), before);
}

// Where the root is the process's own "/", a link is read in one call, and
// reads as below any other root. The child changes its root to the tree.
TEST(RootFolder, ReadsLinksAlikeAsTheSystemRoot) {
    if (geteuid() != 0) GTEST_SKIP() << "changing the root needs root";
    HostTree tree;
    HostTree outside;
    buildWays(tree, outside);
    std::vector<std::pair<std::string, std::optional<std::string>>> expected;
    linux_host::RootFolder below(tree.root());
    EXPECT_FALSE(below.isSystemRoot());
    for (const char *link : {"a/same", "inside", "toFile", "loop", "a/same/same", "a/b/file", "a/missing", "inside/file"})
        expected.emplace_back(link, below.readLink(link));
    ASSERT_EQ(expected[0].second, "../a");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int failures = chroot(tree.root().c_str()) == 0 && chdir("/") == 0 ? 0 : 100;
        linux_host::RootFolder root("/");
        linux_host::KeptFolders folders(root);
        folders.keepOpen("a");
        failures += root.isSystemRoot() ? 0 : 50;
        for (const auto &[link, text] : expected) failures += (root.readLink(link) != text) + (folders.readLink(link) != text);
        _exit(failures);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "links that read otherwise, or 50: not the system root, 100: no chroot";
}

}  // namespace
