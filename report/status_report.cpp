// SPDX-License-Identifier: MIT
#include "status_report.h"

#include "port_report.h"
#include "record_text.h"
#include "remedies.h"

#include <algorithm>

namespace {

// ModemManager opens every new tty to see whether a modem answers on it.
bool runsModemManager(const PortHolder &holder) {
    const std::string_view program = holder.executable;
    return program.substr(program.rfind('/') + 1) == "ModemManager";
}

}  // namespace

std::vector<std::string> statusLines(const PortStatus &status, const ComIdentity *identity) {
    std::vector<std::string> lines;
    lines.push_back(std::string("   Status = ") + portStateName(status.state));
    for (const PortHolder &holder : status.holders)
        lines.push_back("   Holder = " + std::to_string(holder.pid) + " " + displayText(holder.command));
    if (status.access) lines.push_back("   Access = " + displayText(*status.access));
    if (status.state != PortState::Free && status.unseenProcesses.value_or(0) > 0) {
        const int32_t unseen = *status.unseenProcesses;
        lines.push_back("   Unseen = " + std::string(status.holders.empty() ? "" : "and ") + std::to_string(unseen) +
                        (unseen == 1 ? " process this account cannot see: run it as administrator to name it"
                                     : " processes this account cannot see: run it as administrator to name them"));
    }
    if (std::any_of(status.holders.begin(), status.holders.end(), runsModemManager))
        lines.push_back("   Remedy = " + modemManagerRemedy(identity));
    return lines;
}

void addStatusJson(JsonObject &object, const PortStatus &status) {
    std::string holders = "[";
    for (const PortHolder &holder : status.holders) {
        if (holders.size() > 1) holders += ",";
        JsonObject entry;
        entry.addNumber("pid", holder.pid).addString("command", utf8FromRecordText(holder.command));
        holders += entry.compact();
    }
    holders += ']';
    object.addString("status", portStateName(status.state)).addJson("holders", holders);
    if (status.access)
        object.addString("access", utf8FromRecordText(*status.access));
    else
        object.addNull("access");
    if (status.unseenProcesses)
        object.addNumber("unseen", *status.unseenProcesses);
    else
        object.addNull("unseen");
}
