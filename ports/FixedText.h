// SPDX-License-Identifier: MIT
// Text into the records' fixed-size fields: always cut to fit and always
// terminated, however long or unterminated what the system answered.
#pragma once

#include <cstddef>
#include <cstring>
#include <string_view>

// Copies at most size-1 bytes of src and always terminates dst.
inline void CopyText(char *dst, size_t size, const char *src) {
    size_t n = 0;
    while (n + 1 < size && src[n] != '\0') ++n;
    std::memcpy(dst, src, n);
    dst[n] = '\0';
}

// Copies at most size-1 bytes of src, stopping at a NUL, and always terminates dst.
inline void CopyView(char *dst, size_t size, std::string_view src) {
    size_t n = 0;
    while (n + 1 < size && n < src.size() && src[n] != '\0') ++n;
    if (n > 0) std::memcpy(dst, src.data(), n);  // an empty view may have no data at all
    dst[n] = '\0';
}
