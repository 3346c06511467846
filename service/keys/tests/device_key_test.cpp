/*
 * Runs the device-key store against a real temporary folder and the system's cryptography, with
 * switches that make the folder callback or the random source fail. The tests follow a key from
 * its creation through reuse, replacement and simultaneous requests, and check that a failed
 * request leaves the stored file alone. Most tests ask for a new store per request, which stands
 * for a restarted service: what it knows about earlier keys can only come from the disk.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <thread>

#include "service/keys/base64.h"
#include "service/keys/device_key.h"

namespace halvex::keys {
namespace {

namespace fs = std::filesystem;

// Already in canonical form, so the store's file name is this text plus ".key", as keyFile()
// assumes.
const char* kSid = "S-1-22-1-1000";

std::string readFile(const fs::path& p) {
    // Binary mode keeps line ends as they are, which the byte-for-byte comparisons rely on.
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void writeFile(const fs::path& p, std::string_view content) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << content;
}

// Real crypto, with switches to make random bytes fail.
class SwitchableCrypto : public Crypto {
public:
    // Only the random source can be made to fail; public keys still work, so a failure set here
    // hits the creation of a key and not the use of a stored one.
    Status randomBytes(std::span<std::uint8_t> out) override {
        if (failRandom) return Error("random source unavailable");
        return real->randomBytes(out);
    }
    Result<Key> publicKey(const Key& k) override { return real->publicKey(k); }
    Result<Key> x25519(const Key& s, const Key& u) override { return real->x25519(s, u); }
    std::atomic<bool> failRandom = false;
    std::unique_ptr<Crypto> real = systemCrypto();
};

class DeviceKeyTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The random suffix keeps test runs at the same time out of each other's folders.
        dir = fs::temp_directory_path() / ("halvex-keys-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    DeviceKeyStore store() {
        // The store holds a mutex and cannot be moved; returning it straight from the constructor
        // call builds it in the caller's variable. The callback counts its calls and returns
        // `ensureError` when one is set.
        return DeviceKeyStore(dir, [this]() -> Status {
            ++ensureCalls;
            if (ensureError) return Error(*ensureError);
            return {};
        }, crypto);
    }
    fs::path keyFile() const { return dir / "keys" / (std::string(kSid) + ".key"); }
    // Recomputes the public half from the private text, independently of the store. The text must
    // decode to at most 32 bytes, as there is no check before the copy.
    std::string publicOf(const std::string& privB64) {
        auto bytes = base64Decode(privB64);
        Key k{};
        std::copy(bytes->begin(), bytes->end(), k.begin());
        return base64Encode(*crypto.publicKey(k));
    }

    fs::path dir;
    SwitchableCrypto crypto;
    std::atomic<int> ensureCalls = 0;
    std::optional<std::string> ensureError;
};

TEST_F(DeviceKeyTest, FirstRequestCreatesKeyFileLaterRequestsReuseIt) {
    auto s = store();
    auto first = s.deviceKey(kSid);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_EQ(first->publicKey.size(), 44u);
    EXPECT_EQ(first->privateKey.size(), 44u);
    EXPECT_EQ(ensureCalls, 1);

    std::string stored = readFile(keyFile());
    EXPECT_EQ(stored, first->privateKey);  // 44 characters, no line break
    EXPECT_EQ(publicOf(stored), first->publicKey);
    EXPECT_FALSE(fs::exists(keyFile().string() + ".tmp"));
    auto perms = fs::status(keyFile()).permissions();
    // No permission bit for group or others may be set.
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);

    // The stored key is clamped.
    auto bytes = *base64Decode(stored);
    // Clamping leaves the low three bits of byte 0 clear and the top two bits of byte 31 as 01.
    EXPECT_EQ(bytes[0] & 7, 0);
    EXPECT_EQ(bytes[31] & 0xc0, 0x40);

    auto again = s.deviceKey(kSid);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->publicKey, first->publicKey);
    // A restarted service reads the same key.
    auto restarted = store().deviceKey(kSid);
    ASSERT_TRUE(restarted);
    EXPECT_EQ(restarted->publicKey, first->publicKey);
    // Another user gets another key.
    auto other = s.deviceKey("S-1-22-1-1001");
    ASSERT_TRUE(other);
    EXPECT_NE(other->publicKey, first->publicKey);
}

TEST_F(DeviceKeyTest, UnusableKeyFilesAreReplacedUsableOnesKept) {
    const std::string valid = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
    // The zero, 16-byte and 33-byte entries are well-formed base64 and are refused for their value
    // or length, not their spelling. The huge one is over the store's limit on file size.
    struct Case {
        const char* name;
        std::string content;
        bool kept;
    } cases[] = {
        {"zeros", base64Encode(Key{}), false},
        {"garbage", "this is not a key", false},
        {"16-byte key", base64Encode(std::vector<std::uint8_t>(16, 7)), false},
        {"33-byte key", base64Encode(std::vector<std::uint8_t>(33, 7)), false},
        {"empty", "", false},
        {"huge", std::string(100000, 'A'), false},
        {"valid", valid, true},
        {"valid with blanks around", "  " + valid + "\r\n", true},
    };
    for (const auto& c : cases) {
        writeFile(keyFile(), c.content);
        auto key = store().deviceKey(kSid);
        ASSERT_TRUE(key) << c.name << ": " << key.error().message();
        if (c.kept) {
            EXPECT_EQ(key->privateKey, valid) << c.name;
            // The blanks around the key must still be there, which shows that the file was read
            // and not written again.
            EXPECT_EQ(readFile(keyFile()), c.content) << c.name << ": a good file is left as it is";
        } else {
            EXPECT_NE(base64Decode(key->privateKey), base64Decode(base64Encode(Key{}))) << c.name;
            EXPECT_EQ(readFile(keyFile()), key->privateKey) << c.name;
        }
        EXPECT_EQ(publicOf(key->privateKey), key->publicKey) << c.name;
    }
}

TEST_F(DeviceKeyTest, LeftoverTemporaryFileDoesNotLeakItsMode) {
    // A .tmp file left by a crash, readable by everyone: the new key must not inherit that.
    fs::path tmp = keyFile().string() + ".tmp";
    // Goes in at the exact name the writer uses for its temporary file, so the writer opens this
    // file instead of creating a new one.
    writeFile(tmp, "old");
    fs::permissions(tmp, fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read |
                             fs::perms::others_read);
    auto key = store().deviceKey(kSid);
    ASSERT_TRUE(key) << key.error().message();
    EXPECT_FALSE(fs::exists(tmp));
    EXPECT_EQ(readFile(keyFile()), key->privateKey);
    auto perms = fs::status(keyFile()).permissions();
    EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
}

TEST_F(DeviceKeyTest, SimultaneousFirstRequestsCreateOneKey) {
    // All threads share one store because the lock belongs to the store; separate stores would not
    // wait for each other.
    auto s = store();
    // Sized before the threads start, so each one writes its own element and the vector never
    // reallocates.
    std::vector<std::string> results(8);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < results.size(); ++i)
        threads.emplace_back([&, i] {
            auto k = s.deviceKey(kSid);
            // An error text is stored like a key. Eight identical errors would also count as one
            // distinct result, so the length of 44 is checked below.
            results[i] = k ? k->publicKey : k.error().message();
        });
    for (auto& t : threads) t.join();
    std::set<std::string> distinct(results.begin(), results.end());
    ASSERT_EQ(distinct.size(), 1u);
    EXPECT_EQ(results[0].size(), 44u);
    EXPECT_EQ(publicOf(readFile(keyFile())), results[0]);
}

TEST_F(DeviceKeyTest, BadUserIsRefusedBeforeTouchingTheDisk) {
    // The entries with slashes or backslashes would leave the keys folder if used as a file name.
    // "S-1-5" fails because it has no sub-authority.
    for (const char* sid : {"", "1000", "S-1-22-1-1000/../../evil", "..\\x", "S-1-5"}) {
        auto key = store().deviceKey(sid);
        ASSERT_FALSE(key) << sid;
        EXPECT_EQ(key.error().message(), "bad user");
    }
    // The SID is parsed before the folder callback runs, so a refused user does not even create
    // the data folder.
    EXPECT_EQ(ensureCalls, 0);
    EXPECT_FALSE(fs::exists(dir / "keys"));
}

TEST_F(DeviceKeyTest, FailuresAreReportedAndChangeNothing) {
    ensureError = "could not create the data folder: denied";
    auto key = store().deviceKey(kSid);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "could not create the data folder: denied");
    ensureError.reset();

    // An unusable file forces the store to make a new key. The random source fails before anything
    // is written, so the old content must still be there.
    writeFile(keyFile(), "garbage");
    crypto.failRandom = true;
    key = store().deviceKey(kSid);
    ASSERT_FALSE(key);
    EXPECT_EQ(key.error().message(), "random source unavailable");
    EXPECT_EQ(readFile(keyFile()), "garbage");
    crypto.failRandom = false;

    // The keys folder cannot be written: the error names the file, never a key.
    fs::remove_all(dir / "keys");
    // A plain file now holds the folder's name, so the folder cannot be created. The temporary
    // stream closes at the end of the statement, before the store looks.
    std::ofstream(dir / "keys") << "a file where the folder should be";
    key = store().deviceKey(kSid);
    ASSERT_FALSE(key);
    EXPECT_NE(key.error().message().find("keys"), std::string::npos) << key.error().message();
}

}  // namespace
}  // namespace halvex::keys
