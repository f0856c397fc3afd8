/*
 * Makes a fresh EC key and a certificate signed by that same key in memory, then writes both out
 * as PEM. Extensions go through add_extension before X509_sign runs, because the signature covers
 * them. A failed check returns an empty optional, and the smart pointers release the OpenSSL
 * objects and close the files on every path.
 */
#include "fakes/dorsk/test_certificate.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <memory>

namespace kesta::fakes {
namespace {

struct FileCloser {
    void operator()(FILE* f) const { std::fclose(f); }
};

bool add_extension(X509* cert, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The certificate is its own issuer, so it fills both the issuer and the subject place.
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext)
        return false;
    // X509_add_ext stores a copy, so the extension made here is freed whether or not it was added.
    const bool ok = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return ok;
}

} // namespace

std::optional<TestCertificate> make_test_certificate(const std::filesystem::path& folder,
                                                     const std::vector<std::string>& dns_names) {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(EVP_EC_gen("P-256"), &EVP_PKEY_free);
    std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
    if (!key || !cert)
        return std::nullopt;
    // The field counts from zero: 2 means X.509 version 3, which extensions need.
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
    // Starts a minute back, so a slightly slow clock still accepts it.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 24 * 3600);
    X509_set_pubkey(cert.get(), key.get());
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("kesta test"),
                               -1, -1, 0);
    X509_set_issuer_name(cert.get(), name);
    std::string names = "IP:127.0.0.1";
    for (const auto& dns : dns_names)
        names += ",DNS:" + dns;
    if (!add_extension(cert.get(), NID_subject_alt_name, names) ||
        !add_extension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
        X509_sign(cert.get(), key.get(), EVP_sha256()) == 0)
        return std::nullopt;

    TestCertificate out{folder / "cert.pem", folder / "key.pem"};
    std::unique_ptr<FILE, FileCloser> cert_file(std::fopen(out.certificate.c_str(), "wb"));
    std::unique_ptr<FILE, FileCloser> key_file(std::fopen(out.key.c_str(), "wb"));
    if (!cert_file || !key_file || PEM_write_X509(cert_file.get(), cert.get()) != 1 ||
        PEM_write_PrivateKey(key_file.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1)
        return std::nullopt;
    return out;
}

} // namespace kesta::fakes
