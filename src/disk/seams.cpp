#include "disk/seams.h"

#if defined(QEL_TEST_SEAMS)
namespace qel::disk::seams {

std::atomic<bool> fail_aes_self_test{false};
std::atomic<int> aes_self_test_runs{0};
std::atomic<bool> fail_zvaes_self_test{false};
std::atomic<int> zvaes_self_test_runs{0};

}  // namespace qel::disk::seams
#endif
