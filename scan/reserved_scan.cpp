// SPDX-License-Identifier: MIT
// The COM numbers ComDB holds, as the Win32 calls tell them.
#include "enumeration_scan.h"

#include "ComReservedNumbers.h"
#include "record_text.h"

#include <string_view>

namespace {

// Asks ComFindReservedNumbers twice, first for a count and then to fill a buffer of that size, and
// turns each record into a ReservedNumber with UTF-8 texts, where an empty text becomes nothing. A
// negative answer from either call gives a failed search without numbers, while a count of zero
// gives an empty search that succeeded.
template <size_t size> std::optional<std::string> text(const char (&field)[size]) {
    std::string utf8 = utf8FromRecordText(std::string_view(field, size));
    if (utf8.empty()) return std::nullopt;
    return utf8;
}

}  // namespace

ReservedSearch findReservedNumbers() {
    ReservedSearch search;
    // Count, then fill: a number taken in between waits for the next look.
    const int32_t counted = ComFindReservedNumbers(nullptr, 0);
    if (counted < 0) return {{}, true};
    if (counted == 0) return search;
    std::vector<ComReservedNumber> records(static_cast<size_t>(counted));
    const int32_t filled = ComFindReservedNumbers(records.data(), counted);
    if (filled < 0) return {{}, true};
    // Either number may be the smaller: with 3 counted and 5 answered, only the 3 records in the
    // buffer are read.
    for (int32_t i = 0; i < filled && i < counted; ++i) {
        const ComReservedNumber &record = records[static_cast<size_t>(i)];
        ReservedNumber number;
        number.port = "COM" + std::to_string(record.nNumber);
        number.state = record.nState == ComReservedPresent  ? ReservedState::Present
                       : record.nState == ComReservedAbsent ? ReservedState::Absent
                                                            : ReservedState::Stale;
        number.name = text(record.szName);
        number.hwid = text(record.szInstanceId);
        search.numbers.push_back(std::move(number));
    }
    return search;
}
