// SPDX-License-Identifier: MIT
#include "missing_device.h"

const char *missingReasonName(MissingReason reason) {
    switch (reason) {
    case MissingReason::Claimed: return "claimed";
    case MissingReason::OtherDriver: return "other-driver";
    case MissingReason::NotBound: return "not-bound";
    case MissingReason::ModuleNotLoaded: return "module-not-loaded";
    case MissingReason::NoDriver: return "no-driver";
    case MissingReason::NotAuthorized: return "not-authorized";
    case MissingReason::NotConfigured: return "not-configured";
    case MissingReason::Disabled: return "disabled";
    case MissingReason::FailedStart: return "failed-start";
    case MissingReason::Problem: return "problem";
    case MissingReason::Unknown: break;
    }
    return "unknown";
}
