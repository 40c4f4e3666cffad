// Declares a seam only; the comment names QEL_TEST_SEAMS, which is no use of it.
#ifndef FIXTURE_DECLARES_H
#define FIXTURE_DECLARES_H
void seam_hook();
#endif
