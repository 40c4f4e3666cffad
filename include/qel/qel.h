// QelDynamicCrypto: the one header a caller includes.
//
// The library exports one function, QEL_create_interface_factory. It builds a tree
// of factories and returns its root; every service is then requested from the root
// by interface name (qel/interface_names.h) and released by the caller when done.
// Failures inside interface operations are thrown as the exception family of
// qel/exception.h.
#ifndef QEL_QEL_H
#define QEL_QEL_H

#include "qel/assurance.h"
#include "qel/buffer.h"
#include "qel/crypto.h"
#include "qel/digest_stream.h"
#include "qel/disk.h"
#include "qel/disk_paths.h"
#include "qel/error_codes.h"
#include "qel/exception.h"
#include "qel/factory.h"
#include "qel/instance.h"
#include "qel/interface_names.h"
#include "qel/platform.h"
#include "qel/platform_abi.h"
#include "qel/random.h"

extern "C" {
/// Builds a new, independent factory tree and returns its root with one reference
/// for the caller (the root's count is then 3: its own sub-factories hold the other
/// two). End the use of a tree with root->shutdown() and then root->release().
/// Returns null when the tree could not be built; never throws.
QEL_EXPORT QELi_factory* QEL_CDECL QEL_create_interface_factory(void);

/// Type of QEL_create_interface_factory, for callers that look it up at run time.
typedef QELi_factory*(QEL_CDECL* QEL_create_interface_factory_fn)(void);
}

#endif
