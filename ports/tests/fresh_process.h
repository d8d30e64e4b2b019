// SPDX-License-Identifier: MIT
// The setup library binding lasts for the process. A case that needs it
// unbound runs its body in a new process of its own test binary, whatever
// ran before it: a death test in the "threadsafe" style executes the binary
// afresh for this one case. The child's failures come back on its stderr,
// which the parent shows when the child does not end with 0.
#pragma once

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

// In the child: runs the body, prints what failed, exits 1 if anything did.
template <typename Body> [[noreturn]] void runReportingFailures(Body &body) {
    testing::TestPartResultArray results;
    {
        testing::ScopedFakeTestPartResultReporter collect(
            testing::ScopedFakeTestPartResultReporter::INTERCEPT_ALL_THREADS, &results);
        body();
    }
    bool failed = false;
    for (int i = 0; i < results.size(); ++i) {
        const testing::TestPartResult &result = results.GetTestPartResult(i);
        if (!result.failed()) continue;
        failed = true;
        std::fprintf(stderr, "%s:%d: %s\n", result.file_name() ? result.file_name() : "?", result.line_number(),
                     result.message());
    }
    std::exit(failed ? 1 : 0);
}

template <typename Body> void inFreshProcess(Body body) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(runReportingFailures(body), testing::ExitedWithCode(0), "");
}
