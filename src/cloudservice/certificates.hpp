// The TLS key pairs of the service and of the backends.
#pragma once

#include <string>

namespace quvenor::cloudservice {

// Makes the key pairs in `pemdir` unless fullchain.pem and privkey.pem are there already, both
// in `pemdir` (the service's) and in its folder backend/ (the backends'): a pair someone else
// made is used as it is. A new set is a local CA and two leaves for DNS:localhost and
// IP:127.0.0.1 signed by it, all EC P-256 and valid for one year: ca.pem (what a client trusts),
// and in each folder fullchain.pem (leaf, then CA) and privkey.pem (the leaf's key, mode 0600).
// The backends run the users' programs, which can read their key but never the service's. A pair
// that is missing is made (with a new CA when the service's is); someone else's backends' pair is
// used as it is. The CA's key is discarded, so nothing else can ever be signed with it: a set of
// ours (one with ca.pem) without the backends' pair is therefore made anew, while beside someone
// else's service pair the backends' pair is left to whoever made it (no backend starts without
// one). Temporary files of
// the five that a killed start left are removed first. Failures are RuntimeErrors or OSErrors.
void ensure_key_pair(const std::string& pemdir);

// The folder of the backends' key pair in `pemdir`.
std::string backend_pemdir(const std::string& pemdir);

}  // namespace quvenor::cloudservice
