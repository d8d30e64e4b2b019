// SPDX-License-Identifier: MIT
#include "device_node_status.h"

#include "device_holders.h"

#include <fcntl.h>
#include <unistd.h>

namespace {

char typeLetter(mode_t mode) {
    switch (mode & S_IFMT) {
    case S_IFCHR: return 'c';
    case S_IFBLK: return 'b';
    case S_IFDIR: return 'd';
    case S_IFIFO: return 'p';
    case S_IFSOCK: return 's';
    case S_IFLNK: return 'l';
    default: return '-';
    }
}

// As ls shows a mode: the type, then rwx for owner, group and others, with
// the set-id and sticky bits in the execute places.
std::string modeText(mode_t mode) {
    std::string text(1, typeLetter(mode));
    const mode_t special[] = {S_ISUID, S_ISGID, S_ISVTX};
    const char specialMark[] = {'s', 's', 't'};
    for (int who = 0; who < 3; ++who) {
        const int shift = 6 - 3 * who;
        text += mode & (S_IROTH << shift) ? 'r' : '-';
        text += mode & (S_IWOTH << shift) ? 'w' : '-';
        const bool executes = mode & (S_IXOTH << shift);
        if (mode & special[who])
            text += executes ? specialMark[who] : static_cast<char>(specialMark[who] - 'a' + 'A');
        else
            text += executes ? 'x' : '-';
    }
    return text;
}

bool readsAndWrites(mode_t mode, int shift) {
    const mode_t both = (S_IROTH | S_IWOTH) << shift;
    return (mode & both) == both;
}

const UserAccounts hostAccounts;

}  // namespace

std::string describeRefusal(mode_t mode, uid_t owner, gid_t group, const UserAccounts &accounts) {
    const std::string ownerName = accounts.userName(owner).value_or(std::to_string(owner));
    const std::string groupName = accounts.groupName(group).value_or(std::to_string(group));
    std::string text = modeText(mode) + " " + ownerName + " " + groupName + ": ";

    // The kernel takes one class of bits: the owner's for the owner, the
    // group's for a member, the others' for everybody else.
    const uid_t user = accounts.realUser();
    const bool member = accounts.hasGroup(group);
    const bool granted = user == owner ? readsAndWrites(mode, 6)
                         : member      ? readsAndWrites(mode, 3)
                                       : readsAndWrites(mode, 0);
    if (granted) return text + "refused beyond its mode, by an access list or a security module";
    // Root passes over the modes only with the capability.
    if (user == 0)
        return text + "root without the capability CAP_DAC_OVERRIDE, as in a container or a confined service";
    if (user != owner && !member && readsAndWrites(mode, 3)) {
        if (accounts.listsMember(group)) return text + "you are in group " + groupName + " only after logging in again";
        return text + "you are not in group " + groupName;
    }
    if (user != owner && owner != 0 && readsAndWrites(mode, 6)) return text + "only " + ownerName + " and root";
    return text + "only root";
}

DeviceNodeStatus::DeviceNodeStatus(const linux_host::RootFolder &rootFolder, const UserAccounts *userAccounts)
    : root(rootFolder), accounts(userAccounts ? *userAccounts : hostAccounts) {}

PortStatus DeviceNodeStatus::read(std::string_view devicePath) const {
    return read(std::vector<std::string>{std::string(devicePath)}).front();
}

std::vector<PortStatus> DeviceNodeStatus::read(const std::vector<std::string> &devicePaths) const {
    std::vector<PortStatus> statuses(devicePaths.size());
    // The nodes the user may open, whose holders one walk of proc/ finds.
    std::vector<size_t> open;
    std::vector<struct stat> nodes;
    int devFd = root.open("dev", O_PATH | O_DIRECTORY | O_CLOEXEC);
    for (size_t i = 0; i < devicePaths.size() && devFd >= 0; ++i) {
        // Only a plain name in /dev, as the ports are opened: no record text leads elsewhere.
        std::string_view name = devicePaths[i];
        if (!name.starts_with("/dev/")) continue;
        name.remove_prefix(5);
        if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos) continue;
        const std::string node(name);

        struct stat st;
        // A node that has gone, or anything but a device in its place, tells nothing.
        if (fstatat(devFd, node.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISCHR(st.st_mode)) continue;
        // Root too: the kernel's answer, not the user id, says whether it opens.
        std::optional<bool> granted = accounts.mayReadAndWrite(devFd, node.c_str());
        if (!granted) continue;
        if (!*granted) {
            statuses[i].state = PortState::Denied;
            statuses[i].access = describeRefusal(st.st_mode, st.st_uid, st.st_gid, accounts);
            continue;
        }
        open.push_back(i);
        nodes.push_back(st);
    }
    if (devFd >= 0) close(devFd);
    if (nodes.empty()) return statuses;

    std::optional<std::vector<std::vector<linux_host::DeviceHolder>>> holders = linux_host::deviceHolders(root, nodes);
    if (!holders) return statuses;  // no process list: every one unknown
    const std::vector<PortStatus> unknown = statuses;
    for (size_t k = 0; k < open.size(); ++k) {
        PortStatus &status = statuses[open[k]];
        for (const linux_host::DeviceHolder &holder : (*holders)[k]) {
            std::optional<std::string> program = linux_host::programOf(root, holder.pid);
            if (!program && !linux_host::programUnknowable(errno)) return unknown;  // a failed read is no answer
            status.holders.push_back({holder.pid, holder.command, program.value_or("")});
        }
        status.state = status.holders.empty() ? PortState::Free : PortState::Busy;
    }
    return statuses;
}
