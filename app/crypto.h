#pragma once
// Digests run on detached worker threads that may still be working while the
// process exits, so libcrypto must not tear its global state down at exit.
#include <openssl/crypto.h>

namespace quillmar {

// Call before any libcrypto use; cheap after the first call. Any thread.
inline void init_crypto_without_exit_cleanup() {
  static const bool done = OPENSSL_init_crypto(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
  (void)done;
}

}  // namespace quillmar
