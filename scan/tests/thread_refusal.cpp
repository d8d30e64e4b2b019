// SPDX-License-Identifier: MIT
#include "thread_refusal.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// A whole run refuses them where VESTREL_REFUSE_THREADS is set.
const bool refusingAll = std::getenv("VESTREL_REFUSE_THREADS") != nullptr;
std::atomic<bool> refusing{refusingAll};
std::atomic<int> refused{0};
std::atomic<int> refusedInAll{0};

// A run that refused all and was never asked for a thread proved nothing.
struct RunEnd {
    ~RunEnd() {
        if (!refusingAll || refusedInAll > 0) return;
        std::fprintf(stderr, "thread_refusal: VESTREL_REFUSE_THREADS is set, and no thread was asked for\n");
        std::_Exit(1);
    }
} runEnd;

typedef int (*ThreadCreation)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);

// The pthread_create this one stands in front of: the C library's, or a
// sanitizer's, which watches the threads it makes.
ThreadCreation nextCreation() {
    static const ThreadCreation next = reinterpret_cast<ThreadCreation>(dlsym(RTLD_NEXT, "pthread_create"));
    if (!next) {
        std::fprintf(stderr, "thread_refusal: no pthread_create behind this one\n");
        std::abort();
    }
    return next;
}

}  // namespace

ThreadRefusal::ThreadRefusal() : refusedBefore(refusing.exchange(true)) { refused = 0; }

ThreadRefusal::~ThreadRefusal() { refusing = refusedBefore; }

int ThreadRefusal::refusals() const { return refused.load(); }

extern "C" int pthread_create(pthread_t *__restrict thread, const pthread_attr_t *__restrict attributes,
                              void *(*start)(void *), void *__restrict argument) noexcept {
    if (refusing.load()) {
        ++refused;
        ++refusedInAll;
        return EAGAIN;
    }
    return nextCreation()(thread, attributes, start, argument);
}
