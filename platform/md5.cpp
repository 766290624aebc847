#include "platform/md5.h"

#include <openssl/evp.h>

bool Md5Digest(const void* data, size_t size, uint8_t digest[MD5_DIGEST_BYTES]) {
  static const uint8_t empty = 0;
  unsigned int length = 0;
  // EVP_Digest wants a valid pointer even for an empty buffer.
  if (EVP_Digest(data ? data : &empty, data ? size : 0, digest, &length, EVP_md5(), nullptr) != 1)
    return false;
  return length == MD5_DIGEST_BYTES;
}
