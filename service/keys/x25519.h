#pragma once
// X25519 (RFC 7748) in portable C++: a constant-time Montgomery ladder over radix-2^16
// field elements. Used where the system library offers no suitable primitive.

#include "service/keys/crypto.h"

namespace halvex::keys {

// X25519(scalar, u); the scalar is clamped here, the top bit of u is ignored.
Key x25519Portable(const Key& scalar, const Key& u);

}  // namespace halvex::keys
