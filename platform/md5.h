// MD5 and SHA-256 digests of a memory buffer, through OpenSSL's EVP interface.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MD5_DIGEST_BYTES = 16;

// Writes the 16 digest bytes; false only when the crypto library refuses MD5
// (for example a FIPS-only provider configuration).
bool Md5Digest(const void* data, size_t size, uint8_t digest[MD5_DIGEST_BYTES]);

constexpr size_t SHA256_DIGEST_BYTES = 32;

// Writes the 32 digest bytes; false when the crypto library refuses.
bool Sha256Digest(const void* data, size_t size, uint8_t digest[SHA256_DIGEST_BYTES]);

// A SHA-256 digest of data given in pieces, for what is too large to hold at once.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;
  // False once the crypto library refused; every later call is then false too.
  bool Add(const void* data, size_t size);
  bool Finish(uint8_t digest[SHA256_DIGEST_BYTES]);

 private:
  void* m_ctx;
  bool m_ok;
};
