// SPDX-License-Identifier: MIT
#include "reserved_report.h"

#include "remedies.h"
#include "text_escaping.h"

std::vector<std::string> reservedLines(const std::vector<ReservedNumber> &numbers) {
    if (numbers.empty()) return {"No reserved COM numbers found."};
    std::vector<std::string> lines;
    int position = 1;
    for (const ReservedNumber &number : numbers) {
        lines.push_back(std::to_string(position++) + ". Reserved");
        lines.push_back("   Port = " + number.port);
        lines.push_back(std::string("   State = ") + reservedStateName(number.state));
        if (number.name) lines.push_back("   Name = " + escapeForDisplay(*number.name));
        if (number.hwid) lines.push_back("   Hwid = " + escapeForDisplay(*number.hwid));
        if (number.state != ReservedState::Present) lines.push_back("   Remedy = " + escapeForDisplay(reservedNumberRemedy(number)));
        lines.emplace_back("");
    }
    lines.emplace_back("*** END ***");
    return lines;
}

JsonObject reservedJson(const ReservedNumber &number) {
    JsonObject object;
    object.addString("port", number.port).addString("state", reservedStateName(number.state));
    if (number.name)
        object.addString("name", *number.name);
    else
        object.addNull("name");
    if (number.hwid)
        object.addString("hwid", *number.hwid);
    else
        object.addNull("hwid");
    return object;
}
