// SPDX-License-Identifier: MIT
// Opening below a folder, with openat2 and without: every way out refused,
// every way that stays below followed to the file the kernel would reach.
#include "root_folder.h"
#include "host_tree.h"

#include <fcntl.h>
#include <unistd.h>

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

TEST_P(OpenBeneath, StaysBelowTheFolder) {
    HostTree tree;
    HostTree outside;
    tree.file("a/b/file", "in");
    tree.rawLink("a/same", "../a");
    tree.rawLink("a/up", "../..");
    tree.rawLink("inside", "a/b");
    tree.rawLink("toFile", "a/b/file");
    tree.rawLink("loop", "loop");
    outside.file("secret", "out");
    tree.rawLink("outside", outside.root());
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
    return win32::openBeneathWith(raced, dirFd, path, flags);
}

INSTANTIATE_TEST_SUITE_P(Each, OpenBeneath,
                         testing::Values(&win32::openBeneath, &win32::openBeneathStepwise, &openBeneathAlwaysRaced),
                         [](const testing::TestParamInfo<Opener> &info) {
                             return info.param == &win32::openBeneath         ? "Openat2"
                                    : info.param == &win32::openBeneathStepwise ? "Stepwise"
                                                                               : "Openat2AlwaysRaced";
                         });

TEST(RootFolder, TakesAbsolutePathsAsBelowItAndReadsLinksWithoutFollowing) {
    HostTree tree;
    tree.file("a/b/file", "in");
    tree.rawLink("a/link", "b/file");
    tree.rawLink("escape", "/etc/passwd");
    win32::RootFolder root(tree.root());

    int fd = root.open("/a/b/file", O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0);
    close(fd);
    EXPECT_EQ(root.readLink("/a/link"), "b/file");
    EXPECT_EQ(root.readLink("escape"), "/etc/passwd");
    EXPECT_EQ(root.readLink("a/b/file"), std::nullopt);  // no link
    EXPECT_EQ(root.open("escape", O_RDONLY | O_CLOEXEC), -1);

    win32::RootFolder missing(tree.root() + "none");
    EXPECT_EQ(missing.open("a/b/file", O_RDONLY | O_CLOEXEC), -1);
    EXPECT_EQ(missing.readLink("a/link"), std::nullopt);
}

}  // namespace
