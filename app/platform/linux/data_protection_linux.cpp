/*
 * Encrypts and decrypts secrets with AES-256-GCM under a key stored in the caller's directory.
 * Protecting creates the key file when there is none; unprotecting only reads it, because a new
 * key could not open an old blob. Both return nothing on any failure, and neither keeps state
 * between calls.
 */
#include "platform/data_protection.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <fstream>
#include <iterator>
#include <memory>

// Blob layout: "V2K1" | 12-byte nonce | ciphertext | 16-byte GCM tag. The key is 32 random bytes
// in "<key_dir>/.secret.key", readable by the owner only.
namespace platform {
namespace {

constexpr std::size_t KEY_SIZE = 32, NONCE_SIZE = 12, TAG_SIZE = 16;
constexpr char BLOB_MAGIC[] = "V2K1";
constexpr std::size_t MAGIC_SIZE = 4;
using Key = std::array<unsigned char, KEY_SIZE>;

// Refuses a key file owned by another user or open to group or others: mode 0600 passes, 0640
// leaves 040 under the mask and fails. A file shorter than 32 bytes fails too.
std::optional<Key> read_key(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0 || st.st_uid != ::getuid() || (st.st_mode & 077) != 0)
        return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    Key key{};
    if (!in.read(reinterpret_cast<char*>(key.data()), key.size())) return std::nullopt;
    return key;
}

// Creates the key file once; a concurrent creator loses the link race and reads the winner's key.
std::optional<Key> load_or_create_key(const std::filesystem::path& dir) {
    const auto file = dir / ".secret.key";
    if (auto key = read_key(file)) return key;
    std::error_code ec;
    std::filesystem::create_directories(dir, ec);
    Key key{};
    if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return std::nullopt;
    // The temporary file sits in the same folder because a hard link cannot cross file systems.
    std::string tmp = (dir / ".secret.key.XXXXXX").string();
    int fd = ::mkstemp(tmp.data());
    if (fd < 0) return std::nullopt;
    ::fchmod(fd, 0600);
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size());
    // Flushed before it is linked, so the final name is not given to a key that failed to reach
    // the disk.
    written = ::fsync(fd) == 0 && written;
    ::close(fd);
    // link() fails if the name exists, where a rename would replace the key and make blobs already
    // encrypted with it unreadable.
    if (written) (void)::link(tmp.c_str(), file.c_str());
    ::unlink(tmp.c_str());
    // Read back instead of returning the local key, which may have lost the race.
    return read_key(file);
}

using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

}  // namespace

std::optional<std::string> protect_secret(const std::string& plain,
                                          const std::filesystem::path& key_dir) {
    auto key = load_or_create_key(key_dir);
    if (!key) return std::nullopt;
    std::string out(BLOB_MAGIC, MAGIC_SIZE);
    // Sized once, before the pointers into it are taken, as a later resize could invalidate them.
    // A 10-byte secret gives 4 + 12 + 10 + 16 = 42 bytes.
    out.resize(MAGIC_SIZE + NONCE_SIZE + plain.size() + TAG_SIZE);
    auto* nonce = reinterpret_cast<unsigned char*>(out.data() + MAGIC_SIZE);
    auto* body = nonce + NONCE_SIZE;
    // GCM needs a different nonce for each encryption under one key; a repeated one would break
    // its protection.
    if (RAND_bytes(nonce, NONCE_SIZE) != 1) return std::nullopt;
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    if (!ctx ||
        EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_EncryptUpdate(ctx.get(), body, &len,
                          reinterpret_cast<const unsigned char*>(plain.data()),
                          static_cast<int>(plain.size())) != 1 ||
        EVP_EncryptFinal_ex(ctx.get(), body + len, &fin) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, TAG_SIZE, body + plain.size()) != 1)
        return std::nullopt;
    return out;
}

std::optional<std::string> unprotect_secret(const std::string& blob,
                                            const std::filesystem::path& key_dir) {
    // The minimum, 32 bytes, is the blob of an empty secret; the check also keeps the subtraction
    // for body_size from wrapping around.
    if (blob.size() < MAGIC_SIZE + NONCE_SIZE + TAG_SIZE ||
        blob.compare(0, MAGIC_SIZE, BLOB_MAGIC) != 0)
        return std::nullopt;
    auto key = read_key(key_dir / ".secret.key");
    if (!key) return std::nullopt;
    const auto* nonce = reinterpret_cast<const unsigned char*>(blob.data() + MAGIC_SIZE);
    const auto* body = nonce + NONCE_SIZE;
    const std::size_t body_size = blob.size() - MAGIC_SIZE - NONCE_SIZE - TAG_SIZE;
    std::string plain(body_size, '\0');
    auto* out = reinterpret_cast<unsigned char*>(plain.data());
    CipherCtx ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
    int len = 0, fin = 0;
    unsigned char tag[TAG_SIZE];
    std::copy(body + body_size, body + body_size + TAG_SIZE, tag);
    // The final call checks the tag, so a wrong key or an altered ciphertext fails there; the text
    // decrypted before it is returned only once that succeeds.
    if (!ctx ||
        EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
        EVP_DecryptUpdate(ctx.get(), out, &len, body, static_cast<int>(body_size)) != 1 ||
        EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, TAG_SIZE, tag) != 1 ||
        EVP_DecryptFinal_ex(ctx.get(), out + len, &fin) != 1)
        return std::nullopt;
    return plain;
}

}  // namespace platform
