#include "cloudservice/certificates.hpp"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <memory>

#include "core/errors.hpp"
#include "core/files.hpp"

namespace quvenor::cloudservice {

namespace {

constexpr long kValiditySeconds = 365L * 24 * 60 * 60;

template <typename T, void (*Free)(T*)>
struct Deleter {
    void operator()(T* p) const { Free(p); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;

[[noreturn]] void fail(const std::string& step) {
    unsigned long code = ERR_get_error();
    char text[256] = "";
    if (code != 0) ERR_error_string_n(code, text, sizeof text);
    ERR_clear_error();
    throw core::RuntimeError("making the TLS key pair: " + step + (code != 0 ? std::string(": ") + text : ""));
}

void check(int ok, const char* step) {
    if (ok != 1) fail(step);
}

KeyPtr new_key() {
    KeyPtr key(EVP_EC_gen("P-256"));
    if (!key) fail("EC key");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (ext == nullptr) fail(std::string("extension ") + OBJ_nid2sn(nid));
    int ok = X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
    check(ok, "adding an extension");
}

// A certificate for `key` named `common_name`, to be signed by `issuer` (itself when null).
CertPtr new_certificate(EVP_PKEY* key, const char* common_name, X509* issuer) {
    CertPtr cert(X509_new());
    if (!cert) fail("certificate");
    check(X509_set_version(cert.get(), X509_VERSION_3), "version");
    unsigned char serial[16];
    check(RAND_bytes(serial, sizeof serial), "serial number");
    serial[0] &= 0x7f;  // a positive serial number
    BIGNUM* number = BN_bin2bn(serial, sizeof serial, nullptr);
    if (number == nullptr || BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) == nullptr) {
        BN_free(number);
        fail("serial number");
    }
    BN_free(number);
    if (X509_gmtime_adj(X509_getm_notBefore(cert.get()), 0) == nullptr ||
        X509_gmtime_adj(X509_getm_notAfter(cert.get()), kValiditySeconds) == nullptr)
        fail("validity");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(common_name),
                                     -1, -1, 0),
          "subject");
    check(X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name), "issuer");
    check(X509_set_pubkey(cert.get(), key), "public key");
    return cert;
}

std::string pem_of(const std::function<int(BIO*)>& write) {
    BioPtr bio(BIO_new(BIO_s_mem()));
    if (!bio || write(bio.get()) != 1) fail("PEM text");
    char* data = nullptr;
    long size = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<std::size_t>(size));
}

std::string certificate_pem(X509* cert) {
    return pem_of([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

bool exists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0;
}

// A leaf for DNS:localhost and IP:127.0.0.1 signed by `ca`, written as `<folder>/privkey.pem`
// (the key first: a chain without its key would count as a pair at the next start) and
// `<folder>/fullchain.pem` (leaf, then CA).
void write_leaf(const std::string& folder, X509* ca, EVP_PKEY* ca_key, const std::string& ca_pem) {
    KeyPtr leaf_key = new_key();
    CertPtr leaf = new_certificate(leaf_key.get(), "localhost", ca);
    add_extension(leaf.get(), ca, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(leaf.get(), ca, NID_key_usage, "critical,digitalSignature");
    add_extension(leaf.get(), ca, NID_ext_key_usage, "serverAuth");
    add_extension(leaf.get(), ca, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1");
    add_extension(leaf.get(), ca, NID_subject_key_identifier, "hash");
    add_extension(leaf.get(), ca, NID_authority_key_identifier, "keyid:always");
    if (X509_sign(leaf.get(), ca_key, EVP_sha256()) == 0) fail("signing the leaf");
    const std::string key_pem = pem_of([&](BIO* bio) {
        return PEM_write_bio_PrivateKey(bio, leaf_key.get(), nullptr, nullptr, 0, nullptr, nullptr);
    });
    core::files::write_file_atomic(folder + "/privkey.pem", key_pem, 0600);
    core::files::write_file_atomic(folder + "/fullchain.pem", certificate_pem(leaf.get()) + ca_pem);
}

bool has_pair(const std::string& folder) { return exists(folder + "/fullchain.pem") && exists(folder + "/privkey.pem"); }

}  // namespace

void ensure_key_pair(const std::string& pemdir) {
    const std::string backend = backend_pemdir(pemdir);
    for (const std::string& name : {pemdir + "/privkey.pem", pemdir + "/ca.pem", pemdir + "/fullchain.pem",
                                    backend + "/privkey.pem", backend + "/fullchain.pem"})
        core::files::remove_stale_temporaries(name);
    // Someone else's pair is used as it is; beside it the backends need one of the same kind.
    const bool service_missing = !has_pair(pemdir);
    const bool backend_missing = !has_pair(backend);
    if (!service_missing && (!backend_missing || !exists(pemdir + "/ca.pem"))) return;
    // Made here: a new CA, the service's leaf, and the backends' leaf where it is missing. A set of
    // ours made before the backends had a pair of their own gets both leaves anew, since its CA's
    // key is gone.
    if (::mkdir(backend.c_str(), 0700) != 0 && errno != EEXIST) core::OSError::raise(errno, backend);

    KeyPtr ca_key = new_key();
    CertPtr ca = new_certificate(ca_key.get(), "quvenor-cloud local CA", nullptr);
    add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    if (X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0) fail("signing the CA");
    const std::string ca_pem = certificate_pem(ca.get());
    // The backends' pair first: a service pair of ours without it counts as an earlier set.
    if (backend_missing) write_leaf(backend, ca.get(), ca_key.get(), ca_pem);
    write_leaf(pemdir, ca.get(), ca_key.get(), ca_pem);
    core::files::write_file_atomic(pemdir + "/ca.pem", ca_pem);
}

std::string backend_pemdir(const std::string& pemdir) { return pemdir + "/backend"; }

}  // namespace quvenor::cloudservice
