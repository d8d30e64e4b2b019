// SPDX-License-Identifier: MIT
// The fuzz trees may dangle and loop but never lead out of their folder: a
// link that could is not made, wherever its climb hides.
#include "file_tree.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cctype>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

namespace {

// The places of the folders every tree starts with.
enum Place : uint8_t { root = 0, sys = 1, sysClass = 2, sysClassTty = 3, sysDevices = 4 };

// One link to plant: the folder it goes in, its own name, and the target text exactly as written,
// which need not resolve.
struct Link {
    Place in;
    std::string name, text;
};

// Bytes that file_tree.cpp decodes into the default folders plus these links.
std::vector<uint8_t> treeOf(const std::vector<Link> &links) {
    std::vector<uint8_t> bytes{0, static_cast<uint8_t>(links.size())};
    auto text = [&bytes](const std::string &s) {
        bytes.push_back(0xff);  // not a word of the lists: the bytes that follow
        // The length takes one byte, so a name or target must stay within 255 characters, or the
        // bytes after it would be read as something else.
        bytes.push_back(static_cast<uint8_t>(s.size()));
        bytes.insert(bytes.end(), s.begin(), s.end());
    };
    // Links keep their list order, so a case can put a link before another that leads through it.
    // For example "abs" to "/dev/null" in sysClassTty becomes 2, 3, 0xff, 3, the 3 letters, 0xff,
    // 9, the 9 letters: 18 bytes.
    for (const Link &link : links) {
        bytes.push_back(2);  // a link
        bytes.push_back(link.in);
        text(link.name);
        text(link.text);
    }
    return bytes;
}

// Uses lstat, which looks at the link itself: stat would follow it and fail on the dangling and
// looping links that count as made here.
bool linkMade(const FileTree &tree, const std::string &path) {
    struct stat status;
    return lstat((tree.root() + path).c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// Paths in made and notMade are relative to the tree's root and have no leading slash.
struct Case {
    const char *what;
    std::vector<Link> links;
    std::vector<std::string> made, notMade;
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.what; }

class FileTreeLinks : public testing::TestWithParam<Case> {};

TEST_P(FileTreeLinks, LeadNowhereOutside) {
    const Case &c = GetParam();
    std::vector<uint8_t> bytes = treeOf(c.links);
    FuzzInput in(bytes.data(), bytes.size());
    FileTree tree(std::filesystem::temp_directory_path().string());
    tree.grow(in);
    for (const std::string &path : c.made) EXPECT_TRUE(linkMade(tree, path)) << path;
    for (const std::string &path : c.notMade) EXPECT_FALSE(linkMade(tree, path)) << path;
}

// From sys/class/tty three ".." reach the root and a fourth leaves it. So "top/../etc" leaves with
// a single "..", as "top" is already the root, while "../../deep/../.." goes to sys, into
// sys/class/tty and back up to sys.
const Case cases[] = {
    {"an absolute text", {{sysClassTty, "abs", "/dev/null"}}, {}, {"sys/class/tty/abs"}},
    {"a climb to the top stays", {{sysClassTty, "top", "../../.."}}, {"sys/class/tty/top"}, {}},
    {"a climb past the top", {{sysClassTty, "out", "../../../../dev/watchdog"}}, {}, {"sys/class/tty/out"}},
    {"a climb hidden after a link that leads higher up",
     {{sysClassTty, "top", "../../.."}, {sysClassTty, "hidden", "top/../etc"}},
     {"sys/class/tty/top"},
     {"sys/class/tty/hidden"}},
    {"a climb through a link into a deeper folder comes back inside",
     {{sys, "deep", "class/tty"}, {sysClassTty, "back", "../../deep/../.."}},
     {"sys/deep", "sys/class/tty/back"},
     {}},
    {"a link to a link that would leave dangles instead",
     {{sysClassTty, "out", "../../../.."}, {sysClassTty, "via", "out"}},
     {"sys/class/tty/via"},
     {"sys/class/tty/out"}},
    {"loops and dangling links stay",
     {{sysClassTty, "self", "self"}, {sysClassTty, "a", "b"}, {sysClassTty, "b", "a"},
      {sysDevices, "nowhere", "no/such/place"}},
     {"sys/class/tty/self", "sys/class/tty/a", "sys/class/tty/b", "sys/devices/nowhere"},
     {}},
    {"a loop that climbs a little on each turn",
     {{sysClassTty, "spiral", "../tty/spiral/.."}},
     {"sys/class/tty/spiral"},
     {}},
};

INSTANTIATE_TEST_SUITE_P(Cases, FileTreeLinks, testing::ValuesIn(cases), [](const auto &info) {
    std::string name;
    // Test names may hold only letters, digits and underscores. The cast keeps isalnum defined for
    // negative char values.
    for (const char *p = info.param.what; *p; ++p) name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
    return name;
});

TEST(FileTree, RemovesItsFolder) {
    std::string root;
    {
        // A link to itself, so that removal has to cope with a loop.
        std::vector<uint8_t> bytes = treeOf({{sysClassTty, "loop", "loop"}});
        FuzzInput in(bytes.data(), bytes.size());
        FileTree tree(std::filesystem::temp_directory_path().string());
        tree.grow(in);
        // Copied out, as the path is needed after the tree is destroyed at the end of this block.
        root = tree.root();
        // Without this, a tree that never grew would pass the check below.
        ASSERT_TRUE(std::filesystem::is_directory(root + "sys/class/tty"));
    }
    EXPECT_FALSE(std::filesystem::exists(root));
}

}  // namespace
