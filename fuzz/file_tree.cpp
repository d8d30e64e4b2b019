// SPDX-License-Identifier: MIT
#include "file_tree.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace {

// More than the kernel's 40 links per lookup, so the check looks further than any open can.
const int mostFollows = 64;
const long mostSteps = 100000;  // a link that takes longer to check is dropped

std::string entryName(FuzzInput &in) {
    std::string name = in.word({"sys", "class", "tty", "devices", "dev", "bus", "device", "subsystem", "driver",
                                "drivers", "product", "type", "id", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0",
                                "ttyS1", "tty0", "console", "usb1", "1-1", "1-1:1.0", "1-1.2", "1-1.2:1.0",
                                "pci0000:00", "0000:00:14.0", "pnp0", "00:01", "00:01:0", "00:01:0.0", "platform",
                                "serial8250", "serial-base", "usb", "usb-serial", "pnp", "ftdi_sio", "cdc_acm",
                                "virtual"},
                               300);
    std::string clean;
    for (char c : name)
        if (c != '\0' && c != '/') clean += c;
    return clean.substr(0, 255);
}

std::string linkText(FuzzInput &in) {
    std::string text = in.word({"../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0",
                                "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/tty/ttyACM0",
                                "../../devices/pnp0/00:01/00:01:0/00:01:0.0/tty/ttyS0", "../../devices/virtual/tty/tty0",
                                "../../../ttyUSB0", "../../../1-1:1.0", "../../../00:01:0.0", "../../../../bus/usb",
                                "../../../../../bus/usb-serial", "../../bus/pnp", "../../../../../../bus/serial-base",
                                "../../../../../../bus/usb/drivers/ftdi_sio", ".", "..", "loop", "/sys", "/dev/null"},
                               5000);
    std::string clean;
    for (char c : text)
        if (c != '\0') clean += c;
    return clean;
}

std::string fileContent(FuzzInput &in) {
    return in.word({"4\n", "0\n", "4", "FT232R USB UART\n", "PNP0501\n", "", "\n", "188:0\n"}, 9000);
}

}  // namespace

FileTree::FileTree(const std::string &base) {
    std::string pattern = base + "/tree-XXXXXX";
    if (!mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    rootDir = pattern + "/";
    nodes.push_back({Kind::directory, "", -1, {}, {}, true, false});
}

FileTree::~FileTree() {
    // Deepest first: a node's children always come after it.
    for (size_t i = nodes.size(); i-- > 1;)
        if (nodes[i].made) unlinkat(AT_FDCWD, pathOf(int(i)).c_str(), nodes[i].kind == Kind::directory ? AT_REMOVEDIR : 0);
    rmdir(rootDir.c_str());
}

int FileTree::add(Kind kind, int parent, std::string name, std::string content) {
    if (name.empty() || name == "." || name == ".." || nodes[parent].children.count(name)) return -1;
    nodes.push_back({kind, name, parent, std::move(content), {}, false, false});
    const int node = int(nodes.size()) - 1;
    nodes[parent].children.emplace(std::move(name), node);
    return node;
}

std::string FileTree::pathOf(int node) const {
    std::string path;
    for (; node > 0; node = nodes[node].parent) path = "/" + nodes[node].name + path;
    return rootDir + path.substr(path.empty() ? 0 : 1);
}

// Follows a path from directory `at` as the kernel does, through the links of
// the tree; answers the node reached, or -1 where a lookup would fail. Sets
// `leaves` when the path is absolute or climbs above the folder.
int FileTree::walk(int at, const std::string &path, int &follows, long &steps, bool &leaves) const {
    if (!path.empty() && path[0] == '/') {
        leaves = true;
        return -1;
    }
    size_t start = 0;
    while (start <= path.size()) {
        if (++steps > mostSteps) {
            leaves = true;  // too costly to tell: assume the worst
            return -1;
        }
        size_t end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        const std::string part = path.substr(start, end - start);
        start = end + 1;
        if (part.empty() || part == ".") continue;
        if (at < 0 || nodes[at].kind != Kind::directory) return -1;  // not a directory: ENOTDIR
        if (part == "..") {
            if (at == 0) {
                leaves = true;
                return -1;
            }
            at = nodes[at].parent;
            continue;
        }
        auto child = nodes[at].children.find(part);
        if (child == nodes[at].children.end() || nodes[child->second].dropped) return -1;
        const Node &next = nodes[child->second];
        if (next.kind == Kind::link) {
            if (++follows > mostFollows) return -1;  // ELOOP long before this
            at = walk(at, next.content, follows, steps, leaves);
            if (leaves || at < 0) return -1;
        } else {
            at = child->second;
        }
    }
    return at;
}

bool FileTree::leavesTree(int link) const {
    int follows = 0;
    long steps = 0;
    bool leaves = false;
    walk(nodes[link].parent, nodes[link].content, follows, steps, leaves);
    return leaves;
}

void FileTree::make(int node) {
    Node &n = nodes[node];
    if (n.made || n.dropped || !nodes[n.parent].made) return;
    const std::string path = pathOf(node);
    switch (n.kind) {
    case Kind::directory: n.made = mkdir(path.c_str(), 0755) == 0; break;
    case Kind::fifo: n.made = mkfifo(path.c_str(), 0644) == 0; break;
    case Kind::link: n.made = symlink(n.content.c_str(), path.c_str()) == 0; break;
    case Kind::file: {
        int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) break;
        n.made = true;
        if (!n.content.empty() && write(fd, n.content.data(), n.content.size()) < 0) std::perror("write");
        close(fd);
        break;
    }
    }
}

void FileTree::grow(FuzzInput &in) {
    const size_t first = nodes.size();
    // The folders every tree has, unless the input says otherwise.
    if (nodes.size() == 1 && !(in.byte() & 1)) {
        int sys = add(Kind::directory, 0, "sys");
        add(Kind::directory, add(Kind::directory, sys, "class"), "tty");
        add(Kind::directory, sys, "devices");
        add(Kind::directory, sys, "bus");
        add(Kind::directory, 0, "dev");
    }
    for (unsigned entries = in.byte(); entries > 0 && !in.empty(); --entries) {
        const unsigned kind = in.below(4);
        // Any directory of the tree, by its place among the nodes.
        unsigned place = in.byte();
        if (nodes.size() > 256) place |= in.byte() << 8;
        int parent = int(place % nodes.size());
        while (nodes[parent].kind != Kind::directory) parent = nodes[parent].parent;
        std::string name = entryName(in);
        switch (kind) {
        case 0: add(Kind::directory, parent, name); break;
        case 1: add(Kind::file, parent, name, fileContent(in)); break;
        case 2: add(Kind::link, parent, name, linkText(in)); break;
        default: add(Kind::fifo, parent, name); break;
        }
    }
    // Drop every link that could lead out, until none does: a dropped link
    // changes where others lead. One made before is removed from the disk.
    for (bool dropped = true; dropped;) {
        dropped = false;
        for (size_t i = 1; i < nodes.size(); ++i) {
            Node &n = nodes[i];
            if (n.kind != Kind::link || n.dropped || !leavesTree(int(i))) continue;
            if (n.made) unlink(pathOf(int(i)).c_str());
            n.made = false;
            n.dropped = dropped = true;
        }
    }
    for (size_t i = first; i < nodes.size(); ++i) make(int(i));
}
