// SPDX-License-Identifier: MIT
#include "text_output.h"

void StreamOutput::write(std::string_view text) {
    if (!text.empty()) std::fwrite(text.data(), 1, text.size(), stream);  // a short write sets the error flag
}

bool StreamOutput::flush() { return std::fflush(stream) == 0 && !std::ferror(stream); }
