// SPDX-License-Identifier: MIT
#include "thread_refusal.h"

#include <dlfcn.h>
#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

std::atomic<bool> refusing{false};
std::atomic<int> refused{0};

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

ThreadRefusal::ThreadRefusal() {
    refused = 0;
    refusing = true;
}

ThreadRefusal::~ThreadRefusal() { refusing = false; }

int ThreadRefusal::refusals() const { return refused.load(); }

extern "C" int pthread_create(pthread_t *__restrict thread, const pthread_attr_t *__restrict attributes,
                              void *(*start)(void *), void *__restrict argument) noexcept {
    if (refusing.load()) {
        ++refused;
        return EAGAIN;
    }
    return nextCreation()(thread, attributes, start, argument);
}
