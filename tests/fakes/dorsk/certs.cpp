/*
 * Makes two P-256 key pairs, a self-signed CA and a server certificate signed by that CA, and
 * writes the two certificates and the server's key as PEM files. The CA is finished first because
 * the leaf takes its issuer name and key identifier from it. The CA's private key stays in memory
 * and is freed on return, so nothing more can be signed by it later. A failed signature, extension
 * or write ends the work with none, though files written before a failed write stay in the folder.
 */
#include "fakes/dorsk/certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <sys/stat.h>

#include <cstdio>
#include <memory>

namespace kesta::fakes {
namespace {

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// unique_ptr doesn't call its deleter for null, so a failed fopen never reaches fclose.
struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

// The value is in OpenSSL's configuration syntax, such as "critical,CA:TRUE". The context names
// both certificates because some values are computed from them: "hash" from the subject's key,
// "keyid" from the issuer.
bool add_extension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so the extension is freed here whether or not it was added.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

Cert new_certificate(EVP_PKEY* key, long serial, const char* common_name) {
    Cert cert(X509_new(), &X509_free);
    if (!cert)
        return cert;
    // X.509 versions count from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    // The start lies a minute back, so a clock slightly behind still accepts a certificate made
    // just now.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME_add_entry_by_txt(X509_get_subject_name(cert.get()), "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
    return cert;
}

// Writes the key when one is given, otherwise the certificate; the other pointer may be null.
bool write_pem(const std::filesystem::path& path, X509* cert, EVP_PKEY* key) {
    std::unique_ptr<FILE, FileCloser> file(std::fopen(path.c_str(), "wb"));
    if (!file)
        return false;
    if (key) {
        // The mode is narrowed while the file is still empty, before any key byte is written.
        chmod(path.c_str(), 0600);
        return PEM_write_PrivateKey(file.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    }
    return PEM_write_X509(file.get(), cert) == 1;
}

} // namespace

std::optional<TlsMaterial> make_tls_material(const std::filesystem::path& folder,
                                             const std::vector<std::string>& extra_names) {
    Key ca_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    Key leaf_key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    if (!ca_key || !leaf_key)
        return std::nullopt;

    Cert ca = new_certificate(ca_key.get(), 1, "kesta test CA");
    // The subject key identifier must be on the CA before the leaf is built, since the leaf's
    // "keyid:always" copies it. Signing comes last because the signature covers the names and
    // extensions.
    if (!ca || X509_set_issuer_name(ca.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_extension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        !add_extension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign") ||
        !add_extension(ca.get(), ca.get(), NID_subject_key_identifier, "hash") ||
        X509_sign(ca.get(), ca_key.get(), EVP_sha256()) == 0)
        return std::nullopt;

    // Extra names are appended to OpenSSL's comma-separated list, so "a.test" adds ",DNS:a.test"
    // and a name must not itself hold a comma.
    std::string names = "DNS:*.dorsk.test,DNS:localhost,IP:127.0.0.1";
    for (const auto& name : extra_names)
        names += ",DNS:" + name;
    Cert leaf = new_certificate(leaf_key.get(), 2, "kesta test server");
    if (!leaf || X509_set_issuer_name(leaf.get(), X509_get_subject_name(ca.get())) != 1 ||
        !add_extension(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE") ||
        !add_extension(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth") ||
        !add_extension(leaf.get(), ca.get(), NID_subject_alt_name, names) ||
        !add_extension(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid:always") ||
        X509_sign(leaf.get(), ca_key.get(), EVP_sha256()) == 0)
        return std::nullopt;

    TlsMaterial out{folder / "ca.pem", folder / "server.pem", folder / "server-key.pem"};
    if (!write_pem(out.ca, ca.get(), nullptr) || !write_pem(out.certificate, leaf.get(), nullptr) ||
        !write_pem(out.key, nullptr, leaf_key.get()))
        return std::nullopt;
    return out;
}

} // namespace kesta::fakes
