// SPDX-License-Identifier: MIT
// One attribute read: its text, the absence of one, a failed read, and what
// may stand in an attribute's place (a FIFO, a link, a folder).
#include "sysfs_attribute.h"
#include "host_tree.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <vector>

namespace {

using linux_host::AttributeLink;
using linux_host::AttributePart;

const std::string page(4096, 'p');

// What a read gives: a text, or the errno of an attribute that is not
// there or of a read that failed.
struct Outcome {
    std::optional<std::string> text;
    int error = 0;
    bool noted = false;  // below kept folders: a failure noted
};

// sys/a/attr read each way in, with the errno each left.
struct WayRead {
    const char *what;
    std::optional<std::string> text;
    int error;
};

std::vector<WayRead> readEachWay(const linux_host::RootFolder &root, const linux_host::KeptFolders &folders,
                                 int folder) {
    std::vector<WayRead> reads;
    reads.reserve(3);  // no allocation between a read and its errno
    auto note = [&](const char *what, std::optional<std::string> text) {
        const int error = errno;
        reads.push_back({what, std::move(text), error});
    };
    note("below the root", linux_host::readAttribute(root, "sys/a/attr", AttributeLink::Refused));
    note("in a folder", linux_host::readAttributeAt(folder, "attr", AttributeLink::Refused));
    note("below kept folders", linux_host::readAttribute(folders, "sys/a/attr", AttributeLink::Followed));
    return reads;
}

struct Place {
    const char *what;
    std::function<void(HostTree &)> make;  // the attribute at "sys/a/attr"
    AttributeLink link;
    AttributePart part;
    Outcome expected;
};

const Place places[] = {
    {"a line", [](HostTree &t) { t.file("sys/a/attr", "0403\n"); }, AttributeLink::Refused, AttributePart::FirstLine,
     {"0403"}},
    {"a line whole", [](HostTree &t) { t.file("sys/a/attr", "0403\n"); }, AttributeLink::Refused,
     AttributePart::Whole, {"0403\n"}},
    {"lines, the first",
     [](HostTree &t) { t.file("sys/a/attr", "MAJOR=189\nPRODUCT=403/6001/600\n"); }, AttributeLink::Followed,
     AttributePart::FirstLine, {"MAJOR=189"}},
    {"lines whole", [](HostTree &t) { t.file("sys/a/attr", "MAJOR=189\nPRODUCT=403/6001/600\n"); },
     AttributeLink::Followed, AttributePart::Whole, {"MAJOR=189\nPRODUCT=403/6001/600\n"}},
    {"no newline", [](HostTree &t) { t.file("sys/a/attr", "FT232R"); }, AttributeLink::Refused,
     AttributePart::FirstLine, {"FT232R"}},
    {"empty", [](HostTree &t) { t.file("sys/a/attr", ""); }, AttributeLink::Refused, AttributePart::FirstLine, {""}},
    // The most sysfs gives of one attribute comes in one read, whole.
    {"a page", [](HostTree &t) { t.file("sys/a/attr", page); }, AttributeLink::Refused, AttributePart::Whole,
     {page}},
    {"a page and more", [](HostTree &t) { t.file("sys/a/attr", page + "beyond"); }, AttributeLink::Refused,
     AttributePart::Whole, {page}},
    {"a FIFO without a writer", [](HostTree &t) { t.fifo("sys/a/attr"); }, AttributeLink::Refused,
     AttributePart::FirstLine, {""}},
    {"absent", [](HostTree &t) { t.directory("sys/a"); }, AttributeLink::Refused, AttributePart::FirstLine,
     {std::nullopt, ENOENT}},
    {"a file where its folder would be", [](HostTree &t) { t.file("sys/a", "x\n"); }, AttributeLink::Refused,
     AttributePart::FirstLine, {std::nullopt, ENOTDIR}},
    {"a link, refused", [](HostTree &t) { t.file("sys/a/real", "1\n"); t.rawLink("sys/a/attr", "real"); },
     AttributeLink::Refused, AttributePart::FirstLine, {std::nullopt, ELOOP}},
    {"a link, followed", [](HostTree &t) { t.file("sys/a/real", "1\n"); t.rawLink("sys/a/attr", "real"); },
     AttributeLink::Followed, AttributePart::FirstLine, {"1"}},
    {"a folder", [](HostTree &t) { t.directory("sys/a/attr"); }, AttributeLink::Refused, AttributePart::FirstLine,
     {std::nullopt, EISDIR}},
};

// Each way of reading, as its callers take it: below the root, in a folder
// open, and below kept folders.
enum class Way { Root, Folder, Kept };

Outcome readBy(Way way, const linux_host::RootFolder &root, const Place &place) {
    Outcome got;
    errno = 0;
    switch (way) {
    case Way::Root: got.text = linux_host::readAttribute(root, "sys/a/attr", place.link, place.part); break;
    case Way::Folder: {
        const int folder = root.open("sys/a", O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (folder < 0) {
            got.error = errno;  // the folder is not there to read in
            return got;
        }
        got.text = linux_host::readAttributeAt(folder, "attr", place.link, place.part);
        got.error = errno;
        close(folder);
        return got;
    }
    case Way::Kept: {
        linux_host::KeptFolders folders(root);
        folders.keepOpen("sys/a");
        got.text = linux_host::readAttribute(folders, "sys/a/attr", place.link, place.part);
        got.error = errno;
        got.noted = folders.failure().has_value();
        return got;
    }
    }
    got.error = errno;
    return got;
}

// Runs read in a child, which must end within a few seconds: a read that
// waits for a FIFO's writer never would.
std::optional<Outcome> readInChild(const std::function<Outcome()> &read) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return std::nullopt;
    const pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        const Outcome got = read();
        const std::string message =
            (got.noted ? "N" : "-") + (got.text ? "T" + *got.text : "E" + std::to_string(got.error));
        (void)!write(pipeFds[1], message.data(), message.size());
        _exit(0);
    }
    close(pipeFds[1]);
    std::string message;
    char buffer[8192];
    for (int waited = 0; waited < 5000; ++waited) {
        int status;
        if (waitpid(child, &status, WNOHANG) == child) {
            for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
            close(pipeFds[0]);
            if (message.size() < 2) return std::nullopt;
            const bool noted = message[0] == 'N';
            if (message[1] == 'T') return Outcome{message.substr(2), 0, noted};
            return Outcome{std::nullopt, std::stoi(message.substr(2)), noted};
        }
        usleep(1000);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    close(pipeFds[0]);
    return std::nullopt;
}

class AttributeReads : public testing::TestWithParam<Way> {};

TEST_P(AttributeReads, TellTextsFromAbsencesAndNeverWait) {
    for (const Place &place : places) {
        SCOPED_TRACE(place.what);
        HostTree tree;
        place.make(tree);
        linux_host::RootFolder root(tree.root());
        std::optional<Outcome> got = readInChild([&] { return readBy(GetParam(), root, place); });
        ASSERT_TRUE(got) << "the read did not end";
        EXPECT_EQ(got->text, place.expected.text);
        if (!place.expected.text) {
            EXPECT_EQ(got->error, place.expected.error) << std::strerror(got->error);
        }
        // An absence, or what kept folders take for one, is never a failure.
        EXPECT_FALSE(got->noted);
    }
}

INSTANTIATE_TEST_SUITE_P(Ways, AttributeReads, testing::Values(Way::Root, Way::Folder, Way::Kept),
                         [](const testing::TestParamInfo<Way> &info) {
                             return info.param == Way::Root ? "BelowTheRoot"
                                    : info.param == Way::Folder ? "InAFolder"
                                                                : "BelowKeptFolders";
                         });

// A FIFO whose writer has written nothing yet reads as empty too, and one
// that holds a text reads as that text.
TEST(AttributeOfAFifo, WithAWriterReadsWhatWasWritten) {
    HostTree tree;
    tree.fifo("sys/a/attr");
    linux_host::RootFolder root(tree.root());
    const int writer = open((tree.root() + "sys/a/attr").c_str(), O_RDWR | O_CLOEXEC);  // never waits, on Linux
    ASSERT_GE(writer, 0);
    std::optional<Outcome> empty = readInChild(
        [&] { return Outcome{linux_host::readAttribute(root, "sys/a/attr", AttributeLink::Refused), errno}; });
    ASSERT_TRUE(empty) << "the read did not end";
    EXPECT_EQ(empty->text, std::optional<std::string>("")) << std::strerror(empty->error);
    ASSERT_EQ(write(writer, "written\nmore\n", 13), 13);
    EXPECT_EQ(linux_host::readAttribute(root, "sys/a/attr", AttributeLink::Refused), "written");
    close(writer);
}

// Out of descriptors, the attribute is not absent: the read failed, which
// kept folders note where the failure is.
TEST(AttributeWithoutDescriptors, IsAFailedReadNotAnAbsence) {
    HostTree tree;
    tree.file("sys/a/attr", "0403\n");
    linux_host::RootFolder root(tree.root());
    linux_host::KeptFolders folders(root);
    const int folder = root.open("sys/a", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    rlimit saved{};
    getrlimit(RLIMIT_NOFILE, &saved);
    const int lowestFree = dup(0);
    close(lowestFree);
    rlimit none = saved;
    none.rlim_cur = static_cast<rlim_t>(lowestFree);  // the next open has no descriptor left
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
    const std::vector<WayRead> reads = readEachWay(root, folders, folder);
    setrlimit(RLIMIT_NOFILE, &saved);
    close(folder);
    for (const WayRead &read : reads) {
        SCOPED_TRACE(read.what);
        EXPECT_FALSE(read.text);
        EXPECT_EQ(read.error, EMFILE) << std::strerror(read.error);
        EXPECT_FALSE(linux_host::isAbsence(read.error));
    }
    ASSERT_TRUE(folders.failure());
    EXPECT_EQ(*folders.failure(), "/sys/a/attr: " + std::string(std::strerror(EMFILE)));
}

// A file that opens but fails to read (this process's memory, read where
// nothing is mapped: EIO), mounted in an attribute's place: a failure for
// every way of reading, which kept folders note.
TEST(AttributeThatFailsToRead, IsAFailureNotAnAbsence) {
    HostTree tree;
    tree.file("sys/a/attr", "");
    if (!ownMounts() || mount("/proc/self/mem", (tree.root() + "sys/a/attr").c_str(), nullptr, MS_BIND, nullptr) != 0)
        GTEST_SKIP() << "no mount of a file that fails to read";
    linux_host::RootFolder root(tree.root());
    linux_host::KeptFolders folders(root);
    const int folder = root.open("sys/a", O_PATH | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(folder, 0);
    errno = 0;
    const std::vector<WayRead> reads = readEachWay(root, folders, folder);
    close(folder);
    umount2((tree.root() + "sys/a/attr").c_str(), MNT_DETACH);
    for (const WayRead &read : reads) {
        SCOPED_TRACE(read.what);
        EXPECT_FALSE(read.text);
        EXPECT_EQ(read.error, EIO) << std::strerror(read.error);
    }
    ASSERT_TRUE(folders.failure());
    EXPECT_EQ(*folders.failure(), "/sys/a/attr: " + std::string(std::strerror(EIO)));
}

}  // namespace
