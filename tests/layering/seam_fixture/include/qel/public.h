#ifndef FIXTURE_PUBLIC_H
#define FIXTURE_PUBLIC_H
#ifdef QEL_TEST_SEAMS
#define FIXTURE_PUBLIC 1
#endif
#endif
