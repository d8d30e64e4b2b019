// SPDX-License-Identifier: MIT
// Thread creation refused, as a system out of threads refuses it: while a
// ThreadRefusal lives, every pthread_create of the process (std::thread's
// too) fails with EAGAIN and is counted. A test program links
// thread_refusal.cpp, whose pthread_create stands in front of the C
// library's and passes every other call on to it. With
// VESTREL_REFUSE_THREADS in its environment, the whole run refuses them.
//
//     ThreadRefusal refusal;
//     PortScan scan = source.scan({});
//     EXPECT_GT(refusal.refusals(), 0);  // the path did ask for a thread
#pragma once

class ThreadRefusal {
public:
    ThreadRefusal();
    ~ThreadRefusal();
    ThreadRefusal(const ThreadRefusal &) = delete;
    ThreadRefusal &operator=(const ThreadRefusal &) = delete;

    // The threads refused since this refusal began.
    int refusals() const;

private:
    bool refusedBefore;
};
