// Cryptography through OpenSSL 3's libcrypto.
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>

#include "service/keys/crypto.h"

namespace halvex::keys {
namespace {

// unique_ptr calls its deleter only for a non-null pointer, so an early return below frees
// whatever had been created by then.
struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct CtxFree {
    void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Ctx = std::unique_ptr<EVP_PKEY_CTX, CtxFree>;

// "what: <OpenSSL's reason>", draining the thread's error queue.
Error sslError(const char* what) {
    // The oldest queued entry supplies the reason. Later entries are dropped, or they could
    // surface as the cause of an unrelated failure on this thread.
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    std::string text = what;
    // Zero means the queue was empty; the text is then `what` alone.
    if (code != 0) {
        char buf[256];
        ERR_error_string_n(code, buf, sizeof buf);
        text += ": ";
        text += buf;
    }
    return Error(text);
}

class OpenSslCrypto final : public Crypto {
public:
    Status randomBytes(std::span<std::uint8_t> out) override {
        // RAND_bytes takes an int, so a larger size would be changed by the cast below.
        if (out.size() > static_cast<std::size_t>(INT_MAX)) return Error("random request too large");
        if (RAND_bytes(out.data(), static_cast<int>(out.size())) != 1)
            return sslError("could not read random bytes");
        return {};
    }

    Result<Key> publicKey(const Key& privateKey) override {
        // OpenSSL derives the public half itself from the raw private key.
        Pkey key(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, privateKey.data(), privateKey.size()));
        if (!key) return sslError("could not load the X25519 private key");
        Key out;
        std::size_t len = out.size();
        // `len` goes in as the buffer's capacity and comes back as the number of bytes written,
        // which must be 32.
        if (EVP_PKEY_get_raw_public_key(key.get(), out.data(), &len) != 1 || len != out.size())
            return sslError("could not compute the X25519 public key");
        return out;
    }

    Result<Key> x25519(const Key& scalar, const Key& u) override {
        Pkey priv(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar.data(), scalar.size()));
        if (!priv) return sslError("could not load the X25519 private key");
        Pkey peer(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, u.data(), u.size()));
        if (!peer) return sslError("could not load the X25519 point");
        Ctx ctx(EVP_PKEY_CTX_new(priv.get(), nullptr));
        // The order matters: || stops at a null context before it is used, and the context must be
        // initialised for derivation before it takes a peer.
        if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
            return sslError("could not set up X25519");
        Key out;
        std::size_t len = out.size();
        // OpenSSL fails here when the shared point is all zeros, which is how a `u` of small order
        // ends up as an error.
        if (EVP_PKEY_derive(ctx.get(), out.data(), &len) != 1 || len != out.size())
            return sslError("X25519 failed");
        return out;
    }
};

}  // namespace

std::unique_ptr<Crypto> systemCrypto() { return std::make_unique<OpenSslCrypto>(); }

}  // namespace halvex::keys
