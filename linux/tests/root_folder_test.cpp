// SPDX-License-Identifier: MIT
// Opening below a folder, with openat2 and without: every way out refused,
// every way that stays below followed to the file the kernel would reach.
#include "root_folder.h"
#include "host_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include <cerrno>

namespace {

struct Way {
    const char *path;
    int flags;
    const char *reaches;  // the file opened, relative to the folder; null when refused
    int error;
};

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
};

using Opener = int (*)(int, std::string_view, int);

class OpenBeneath : public testing::TestWithParam<Opener> {};

// The tree the ways go through; outside holds what they must not reach.
void buildWays(HostTree &tree, HostTree &outside) {
    tree.file("a/b/file", "in");
    tree.rawLink("a/same", "../a");
    tree.rawLink("a/up", "../..");
    tree.rawLink("inside", "a/b");
    tree.rawLink("toFile", "a/b/file");
    tree.rawLink("loop", "loop");
    outside.file("secret", "out");
    tree.rawLink("outside", outside.root());
}

TEST_P(OpenBeneath, StaysBelowTheFolder) {
    HostTree tree;
    HostTree outside;
    buildWays(tree, outside);
    int folder = open(tree.root().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);

    for (const Way &way : ways) {
        SCOPED_TRACE(std::string("\"") + way.path + "\"");
        errno = 0;
        int fd = GetParam()(folder, way.path, way.flags | O_CLOEXEC);
        const int error = errno;
        if (!way.reaches) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(error, way.error) << strerror(error);
        } else {
            ASSERT_GE(fd, 0) << strerror(error);
            struct stat opened, expected;
            ASSERT_EQ(fstat(fd, &opened), 0);
            ASSERT_EQ(stat((tree.root() + way.reaches).c_str(), &expected), 0);
            EXPECT_EQ(opened.st_ino, expected.st_ino);
            close(fd);
        }
    }
    close(folder);
}

// What openat2 answers on a busy machine, where renames and mounts elsewhere
// keep racing its checks of "..": try again, every time.
int openBeneathAlwaysRaced(int dirFd, std::string_view path, int flags) {
    auto raced = [](int, const char *, void *, size_t) -> long {
        errno = EAGAIN;
        return -1;
    };
    return linux_host::openBeneathWith(raced, dirFd, path, flags);
}

INSTANTIATE_TEST_SUITE_P(Each, OpenBeneath,
                         testing::Values(&linux_host::openBeneath, &linux_host::openBeneathStepwise, &openBeneathAlwaysRaced),
                         [](const testing::TestParamInfo<Opener> &info) {
                             return info.param == &linux_host::openBeneath         ? "Openat2"
                                    : info.param == &linux_host::openBeneathStepwise ? "Stepwise"
                                                                               : "Openat2AlwaysRaced";
                         });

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

// What an open answered: the file reached, or the error.
std::pair<ino_t, int> reached(int fd) {
    if (fd < 0) return {0, errno};
    struct stat opened;
    fstat(fd, &opened);
    close(fd);
    return {opened.st_ino, 0};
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
    EXPECT_EQ(reached(folders.open("a/b/file", O_RDONLY | O_CLOEXEC)).second, 0);
    EXPECT_EQ(reached(folders.open("a/up/x", O_RDONLY | O_CLOEXEC)).second, EXDEV);
    EXPECT_EQ(reached(folders.open("a/../outside/secret", O_RDONLY | O_CLOEXEC)).second, EXDEV);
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
        EXPECT_EQ(reached(folders.open("d0", O_RDONLY | O_DIRECTORY | O_CLOEXEC)).second, 0);  // let go, still opens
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
