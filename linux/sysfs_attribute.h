// SPDX-License-Identifier: MIT
// An attribute of sysfs (or a like file of proc): a text the kernel writes
// whole when it is opened, at most a page, read in one call. Opened without
// blocking, so that a FIFO in an attribute's place reads as empty instead of
// waiting for a writer.
//
//     std::optional<std::string> vendor =
//         linux_host::readAttributeAt(deviceFd, "idVendor", linux_host::AttributeLink::Refused);
//     if (!vendor && !linux_host::isAbsence(errno)) ...  // a failed read, not an absent attribute
#pragma once

#include "root_folder.h"

#include <optional>
#include <string>
#include <string_view>

namespace linux_host {

// Whether a link in the attribute's own place is followed (O_NOFOLLOW when not).
enum class AttributeLink { Followed, Refused };
// What of the text is wanted: all of it, or its first line without the
// newline sysfs ends an attribute with.
enum class AttributePart { Whole, FirstLine };

// The attribute at path below the root; nothing, with errno, when it could
// not be opened or read (isAbsence(errno) when it is not there).
std::optional<std::string> readAttribute(const RootFolder &root, std::string_view path, AttributeLink link,
                                         AttributePart part = AttributePart::FirstLine);
// The same for an attribute of the folder open as dirFd, named without '/'.
std::optional<std::string> readAttributeAt(int dirFd, const char *name, AttributeLink link,
                                           AttributePart part = AttributePart::FirstLine);
// The same below kept folders, which note a failure that is no absence.
std::optional<std::string> readAttribute(const KeptFolders &folders, std::string_view path, AttributeLink link,
                                         AttributePart part = AttributePart::FirstLine);

}  // namespace linux_host
