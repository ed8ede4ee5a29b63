// Connector/C's ed25519 login runs OpenSSL on a blocking-pool worker, which keeps per-thread
// state. The workers are detached: at exit one may still be running its thread-local cleanup
// when the leak check runs, and that state then shows up as a leak now and then.
extern "C" const char* __lsan_default_suppressions() { return "leak:libcrypto.so\n"; }
