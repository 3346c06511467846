/*
 * Clears a private key's lowest three bits and its top bit, then sets the bit below the top, as
 * X25519 requires.
 */
#include "service/keys/crypto.h"

namespace halvex::keys {

void clampPrivateKey(Key& key) {
    key[0] &= 248;
    key[31] &= 127;
    key[31] |= 64;
}

}  // namespace halvex::keys
