// Construction of the randomness services, for the factories.
#ifndef QEL_RANDOM_MAKERS_H
#define QEL_RANDOM_MAKERS_H

#include "qel/factory.h"
#include "qel/random.h"

// Each returns the new object (count 1); a refusal of the constructor is thrown as
// QEL_exception, which the factory turns into a null answer.
namespace qel {
QELi_rand_source* make_random_gen(QELi_factory* outer);
/// The entropy source for this processor: the RDRAND source where it qualifies,
/// else the system-state source.
QELi_rand_entropy* make_entropy_source();
}  // namespace qel

#endif
