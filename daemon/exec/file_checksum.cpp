/*
 * Hashes an open file in blocks of up to 1 MiB, so its size does not matter for memory, and gives
 * the digest as text.
 */
#include "daemon/exec/file_checksum.h"

#include <sodium.h>

#include <vector>

#include "platform/files.h"

ApiRet FileSha256(File& file, std::string& hex) {
  // Cleared first, so that a failed seek or read leaves an empty text.
  hex.clear();
  if (ApiRet rc = file.seekTo(0); rc != NO_ERROR) return rc;
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<unsigned char> buffer(1 << 20);
  for (;;) {
    size_t got = 0;
    if (ApiRet rc = file.read(buffer.data(), buffer.size(), got); rc != NO_ERROR) return rc;
    if (got == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), got);
  }
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256_final(&state, digest);
  // 32 bytes give 64 digits, and one more char holds the closing null.
  char text[2 * crypto_hash_sha256_BYTES + 1];
  sodium_bin2hex(text, sizeof text, digest, sizeof digest);
  hex = text;
  return NO_ERROR;
}
