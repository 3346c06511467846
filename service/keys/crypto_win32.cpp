// Cryptography through CNG (bcrypt.dll).
//
// Random bytes come from BCryptGenRandom with the system-preferred generator.
// Public keys come from CNG's ECDH provider on the curve25519 named curve: the private
// key is imported as an ECC private blob and the public blob exported; its X field is
// the u-coordinate. How CNG orders the bytes of the scalar for this curve is not spelled
// out in its documentation, so the provider is checked once against a known key pair;
// when it disagrees (or the curve is missing, as on older systems) the portable ladder
// computes the key instead. X25519 with an arbitrary point always uses the portable
// ladder: CNG's raw secret agreement output is not documented for this curve either.

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>
#include <vector>

#include "service/keys/bcrypt_compat.h"
#include "service/keys/crypto.h"
#include "service/keys/x25519.h"

namespace halvex::keys {
namespace {

Error ntError(const char* what, NTSTATUS status) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "0x%08lx", static_cast<unsigned long>(status));
    return Error(std::string(what) + ": NTSTATUS " + buf, static_cast<std::uint32_t>(status));
}

class AlgHandle {
public:
    ~AlgHandle() {
        if (h) BCryptCloseAlgorithmProvider(h, 0);
    }
    BCRYPT_ALG_HANDLE h = nullptr;
};

class KeyHandle {
public:
    ~KeyHandle() {
        if (h) BCryptDestroyKey(h);
    }
    BCRYPT_KEY_HANDLE h = nullptr;
};

Result<Key> cngPublicKey(const Key& privateKey) {
    AlgHandle alg;
    NTSTATUS st = BCryptOpenAlgorithmProvider(&alg.h, BCRYPT_ECDH_ALGORITHM, nullptr, 0);
    if (!BCRYPT_SUCCESS(st)) return ntError("could not open the ECDH provider", st);
    const wchar_t* curve = BCRYPT_ECC_CURVE_25519;
    st = BCryptSetProperty(alg.h, BCRYPT_ECC_CURVE_NAME,
                           reinterpret_cast<PUCHAR>(const_cast<wchar_t*>(curve)),
                           static_cast<ULONG>((std::wcslen(curve) + 1) * sizeof(wchar_t)), 0);
    if (!BCRYPT_SUCCESS(st)) return ntError("could not select curve25519", st);

    // BCRYPT_ECCKEY_BLOB, then X, Y and d, each 32 bytes. X and Y are left zero: CNG is
    // told not to check them and derives the public point from d.
    Key d = privateKey;
    clampPrivateKey(d);
    std::vector<unsigned char> blob(sizeof(BCRYPT_ECCKEY_BLOB) + 3 * 32, 0);
    BCRYPT_ECCKEY_BLOB header{BCRYPT_ECDH_PRIVATE_GENERIC_MAGIC, 32};
    std::memcpy(blob.data(), &header, sizeof header);
    std::memcpy(blob.data() + sizeof header + 64, d.data(), 32);

    KeyHandle key;
    st = BCryptImportKeyPair(alg.h, nullptr, BCRYPT_ECCPRIVATE_BLOB, &key.h, blob.data(),
                             static_cast<ULONG>(blob.size()), BCRYPT_NO_KEY_VALIDATION);
    SecureZeroMemory(blob.data(), blob.size());
    SecureZeroMemory(d.data(), d.size());
    if (!BCRYPT_SUCCESS(st)) return ntError("could not import the private key", st);

    std::vector<unsigned char> pub(sizeof(BCRYPT_ECCKEY_BLOB) + 2 * 32, 0);
    ULONG written = 0;
    st = BCryptExportKey(key.h, nullptr, BCRYPT_ECCPUBLIC_BLOB, pub.data(), static_cast<ULONG>(pub.size()),
                         &written, 0);
    if (!BCRYPT_SUCCESS(st)) return ntError("could not export the public key", st);
    BCRYPT_ECCKEY_BLOB out{};
    std::memcpy(&out, pub.data(), sizeof out);
    if (written < sizeof out + 32 || out.cbKey != 32) return Error("unexpected public key blob from CNG");
    Key result;
    std::memcpy(result.data(), pub.data() + sizeof out, 32);
    return result;
}

// RFC 7748 section 6.1, Alice's key pair.
bool cngAgreesWithKnownPair() {
    const Key priv = {0x77, 0x07, 0x6d, 0x0a, 0x73, 0x18, 0xa5, 0x7d, 0x3c, 0x16, 0xc1,
                      0x72, 0x51, 0xb2, 0x66, 0x45, 0xdf, 0x4c, 0x2f, 0x87, 0xeb, 0xc0,
                      0x99, 0x2a, 0xb1, 0x77, 0xfb, 0xa5, 0x1d, 0xb9, 0x2c, 0x2a};
    const Key pub = {0x85, 0x20, 0xf0, 0x09, 0x89, 0x30, 0xa7, 0x54, 0x74, 0x8b, 0x7d,
                     0xdc, 0xb4, 0x3e, 0xf7, 0x5a, 0x0d, 0xbf, 0x3a, 0x0d, 0x26, 0x38,
                     0x1a, 0xf4, 0xeb, 0xa4, 0xa9, 0x8e, 0xaa, 0x9b, 0x4e, 0x6a};
    auto got = cngPublicKey(priv);
    return got && *got == pub;
}

class CngCrypto final : public Crypto {
public:
    Status randomBytes(std::span<std::uint8_t> out) override {
        std::size_t done = 0;
        while (done < out.size()) {
            ULONG chunk = static_cast<ULONG>(std::min<std::size_t>(out.size() - done, 1u << 30));
            NTSTATUS st = BCryptGenRandom(nullptr, out.data() + done, chunk, BCRYPT_USE_SYSTEM_PREFERRED_RNG);
            if (!BCRYPT_SUCCESS(st)) return ntError("could not read random bytes", st);
            done += chunk;
        }
        return {};
    }

    Result<Key> publicKey(const Key& privateKey) override {
        std::call_once(_checked, [this] { _useCng = cngAgreesWithKnownPair(); });
        if (_useCng) return cngPublicKey(privateKey);
        return x25519Portable(privateKey, kBasePoint);
    }

    Result<Key> x25519(const Key& scalar, const Key& u) override { return x25519Portable(scalar, u); }

private:
    std::once_flag _checked;
    bool _useCng = false;
};

}  // namespace

std::unique_ptr<Crypto> systemCrypto() { return std::make_unique<CngCrypto>(); }

}  // namespace halvex::keys
