/*
 * Computes MD5 and SHA-256 through OpenSSL's EVP layer. The one-shot functions share Digest, which
 * also checks that the produced length is the expected one. Sha256Stream holds one EVP context
 * from construction, through its Add calls, to Finish.
 */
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

// m_ok stays false when the context cannot be allocated or initialised; Add and Finish then fail
// without using the context.
Sha256Stream::Sha256Stream() : m_ctx(EVP_MD_CTX_new()), m_ok(false) {
  m_ok = m_ctx && EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(m_ctx), EVP_sha256(), nullptr) == 1;
}

Sha256Stream::~Sha256Stream() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(m_ctx)); }

bool Sha256Stream::Add(const void* data, size_t size) {
  // Empty pieces skip EVP entirely and report the current state.
  if (size == 0) return m_ok;
  m_ok = m_ok && EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(m_ctx), data, size) == 1;
  return m_ok;
}

bool Sha256Stream::Finish(uint8_t digest[SHA256_DIGEST_BYTES]) {
  unsigned int length = 0;
  m_ok = m_ok && EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(m_ctx), digest, &length) == 1 &&
         length == SHA256_DIGEST_BYTES;
  return m_ok;
}
