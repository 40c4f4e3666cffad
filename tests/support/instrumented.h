// Whether this test build is instrumented by a sanitizer. Instrumented runs are for
// memory and thread faults; they may run fewer random trials than the native run,
// which keeps the full count for byte identity.
#ifndef QEL_TESTS_SUPPORT_INSTRUMENTED_H
#define QEL_TESTS_SUPPORT_INSTRUMENTED_H

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QEL_TEST_INSTRUMENTED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer) || __has_feature(undefined_behavior_sanitizer)
#define QEL_TEST_INSTRUMENTED 1
#endif
#endif
#ifndef QEL_TEST_INSTRUMENTED
#define QEL_TEST_INSTRUMENTED 0
#endif

#endif
