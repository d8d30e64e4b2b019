// SPDX-License-Identifier: MIT
// A file tree decoded from fuzzer bytes and made for real in a folder of its
// own: directories, files of any content and length, FIFOs, and links of any
// text, including links that dangle or loop.
//
// The tree is the fuzzer's to shape but the machine is not: before anything
// is made, every link whose resolution could climb out of the folder (an
// absolute text, or a ".." at the folder's top, through any chain of links)
// is dropped, so that no input can make the code under test open a file
// outside the tree, a real device least of all.
#pragma once

#include "fuzz_input.h"

#include <map>
#include <string>
#include <vector>

class FileTree {
public:
    // The folder is made below base, and removed with everything in it when the tree goes.
    explicit FileTree(const std::string &base);
    ~FileTree();
    FileTree(const FileTree &) = delete;
    FileTree &operator=(const FileTree &) = delete;

    // The folder, ending with '/'.
    const std::string &root() const { return rootDir; }

    // Decodes entries and makes them, next to those made before.
    void grow(FuzzInput &in);

private:
    enum class Kind { directory, file, fifo, link };
    struct Node {
        Kind kind;
        std::string name;
        int parent;
        std::string content;  // a file's bytes, a link's text
        std::map<std::string, int> children;
        bool made = false;
        bool dropped = false;
    };

    int add(Kind kind, int parent, std::string name, std::string content = {});
    bool leavesTree(int link) const;
    int walk(int at, const std::string &path, int &follows, long &steps, bool &leaves) const;
    std::string pathOf(int node) const;
    void make(int node);

    std::string rootDir;
    std::vector<Node> nodes;  // the folder itself first
};
