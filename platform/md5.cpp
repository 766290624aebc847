#include "platform/md5.h"

#include <openssl/evp.h>

namespace {

bool Digest(const void* data, size_t size, uint8_t* digest, const EVP_MD* type, unsigned int expected) {
  static const uint8_t empty = 0;
  unsigned int length = 0;
  // EVP_Digest wants a valid pointer even for an empty buffer.
  if (EVP_Digest(data ? data : &empty, data ? size : 0, digest, &length, type, nullptr) != 1) return false;
  return length == expected;
}

}  // namespace

bool Md5Digest(const void* data, size_t size, uint8_t digest[MD5_DIGEST_BYTES]) {
  return Digest(data, size, digest, EVP_md5(), MD5_DIGEST_BYTES);
}

bool Sha256Digest(const void* data, size_t size, uint8_t digest[SHA256_DIGEST_BYTES]) {
  return Digest(data, size, digest, EVP_sha256(), SHA256_DIGEST_BYTES);
}
