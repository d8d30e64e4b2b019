// SPDX-License-Identifier: MIT
#include "user_accounts.h"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace {

// The _r lookups want a buffer for the entry's strings; ERANGE asks for a larger one.
template <typename Entry, typename Lookup>
std::optional<Entry> lookUp(Lookup lookup, std::vector<char> &buffer) {
    Entry entry, *found = nullptr;
    for (buffer.resize(1024); buffer.size() <= (1u << 20); buffer.resize(buffer.size() * 2)) {
        int error = lookup(&entry, buffer.data(), buffer.size(), &found);
        if (error != ERANGE) break;
    }
    if (found == nullptr) return std::nullopt;
    return entry;
}

}  // namespace

uid_t UserAccounts::realUser() const { return getuid(); }

bool UserAccounts::hasGroup(gid_t group) const {
    if (getgid() == group) return true;
    int count = getgroups(0, nullptr);
    if (count <= 0) return false;
    std::vector<gid_t> groups(static_cast<size_t>(count));
    count = getgroups(count, groups.data());
    return count > 0 && std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
}

std::optional<std::string> UserAccounts::userName(uid_t user) const {
    std::vector<char> buffer;
    auto entry = lookUp<passwd>([user](passwd *e, char *b, size_t n, passwd **r) { return getpwuid_r(user, e, b, n, r); },
                                buffer);
    if (!entry) return std::nullopt;
    return std::string(entry->pw_name);
}

std::optional<std::string> UserAccounts::groupName(gid_t group) const {
    std::vector<char> buffer;
    auto entry = lookUp<struct group>(
        [group](struct group *e, char *b, size_t n, struct group **r) { return getgrgid_r(group, e, b, n, r); }, buffer);
    if (!entry) return std::nullopt;
    return std::string(entry->gr_name);
}

bool UserAccounts::listsMember(gid_t group) const {
    std::vector<char> buffer;
    auto user = lookUp<passwd>(
        [uid = realUser()](passwd *e, char *b, size_t n, passwd **r) { return getpwuid_r(uid, e, b, n, r); }, buffer);
    if (!user) return false;
    // getgrouplist asks every source the system names, not only /etc/group.
    int count = 64;
    std::vector<gid_t> groups;
    for (int tries = 0; tries < 2; ++tries) {
        groups.resize(static_cast<size_t>(count));
        if (getgrouplist(user->pw_name, user->pw_gid, groups.data(), &count) >= 0)
            return std::find(groups.begin(), groups.begin() + count, group) != groups.begin() + count;
    }
    return false;
}

std::optional<bool> UserAccounts::mayReadAndWrite(int dirFd, const char *name) const {
    if (faccessat(dirFd, name, R_OK | W_OK, AT_SYMLINK_NOFOLLOW) == 0) return true;
    if (errno == EACCES || errno == EPERM) return false;
    return std::nullopt;
}
