#include "disk/through.h"
bool nested() { return seam_on(); }
