// The TLS key pair that the service and every backend use.
#pragma once

#include <string>

namespace quvenor::cloudservice {

// Makes a key pair in `pemdir` unless fullchain.pem and privkey.pem are both there already (a
// pair someone else made is used as it is). A new pair is a local CA and a leaf for DNS:localhost
// and IP:127.0.0.1 signed by it, both EC P-256 and valid for one year: ca.pem (what a client
// trusts), fullchain.pem (leaf, then CA) and privkey.pem (the leaf's key, mode 0600). The CA's
// key is discarded, so nothing else can ever be signed with it. Temporary files of the three that
// a killed start left are removed first. Failures are RuntimeErrors or OSErrors.
void ensure_key_pair(const std::string& pemdir);

}  // namespace quvenor::cloudservice
