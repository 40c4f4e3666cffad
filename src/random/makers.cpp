/*
 * Builds the randomness services for the factories, with QEL_rdrand32 fixed as the processor
 * access that decides the entropy source.
 */
#include "random/makers.h"

#include "random/crypto_random_gen.h"
#include "random/entropy_choice.h"
#include "random/rdrand32.h"

namespace qel {

QELi_rand_source* make_random_gen(QELi_factory* outer) { return new QEL_crypto_random_gen(outer); }

QELi_rand_entropy* make_entropy_source() { return choose_entropy_source<QEL_rdrand32>(); }

}  // namespace qel
