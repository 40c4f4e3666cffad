#ifndef FIXTURE_USES_H
#define FIXTURE_USES_H
inline bool seam_on() {
#if defined(QEL_TEST_SEAMS)
  return true;
#else
  return false;
#endif
}
#endif
