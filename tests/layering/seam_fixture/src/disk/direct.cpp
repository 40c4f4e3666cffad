#if QEL_TEST_SEAMS
int direct() { return 1; }
#endif
