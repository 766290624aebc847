// MD5 digest of a memory buffer, through OpenSSL's EVP interface.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t MD5_DIGEST_BYTES = 16;

// Writes the 16 digest bytes; false only when the crypto library refuses MD5
// (for example a FIPS-only provider configuration).
bool Md5Digest(const void* data, size_t size, uint8_t digest[MD5_DIGEST_BYTES]);
