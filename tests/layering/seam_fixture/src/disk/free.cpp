#include <vector>
#include "core/declares.h"
#include "missing/generated.h"
int free_of_seams() { return 0; }
