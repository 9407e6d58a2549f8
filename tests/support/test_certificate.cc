/*
 * Creates a throwaway self-signed CA certificate for loopback HTTPS tests. It makes a fresh
 * temporary directory and a 2048-bit RSA key, then a certificate valid from an hour ago to a day
 * ahead with the CA and loopback extensions. Both are written as PEM files, and any failing step
 * returns an empty TestCertificate instead of the paths.
 */
#include "support/test_certificate.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace quote::testing {
namespace {

// Builds one extension from its text form with the certificate as both issuer and subject, appends
// it, and frees the local copy; false when the text does not parse or the append fails.
bool addExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (ext == nullptr) return false;
  bool ok = X509_add_ext(cert, ext, -1) == 1;
  X509_EXTENSION_free(ext);
  return ok;
}

}  // namespace

TestCertificate MakeSelfSignedCertificate() {
  char tmpl[] = "/tmp/quote-cert-XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return {};
  TestCertificate out{tmpl, std::string(tmpl) + "/cert.pem", std::string(tmpl) + "/key.pem"};

  std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(EVP_RSA_gen(2048), &EVP_PKEY_free);
  std::unique_ptr<X509, void (*)(X509*)> cert(X509_new(), &X509_free);
  if (!key || !cert) return {};
  // Version value 2 means X.509 v3, which the extensions need.
  X509_set_version(cert.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), 1);
  X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400);
  X509_set_pubkey(cert.get(), key.get());
  X509_NAME* name = X509_get_subject_name(cert.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1, 0);
  // An issuer equal to the subject makes the certificate self-signed.
  X509_set_issuer_name(cert.get(), name);
  if (!addExtension(cert.get(), NID_basic_constraints, "critical,CA:TRUE") ||
      !addExtension(cert.get(), NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost") ||
      X509_sign(cert.get(), key.get(), EVP_sha256()) == 0) {
    return {};
  }
  FILE* f = std::fopen(out.cert_file.c_str(), "w");
  if (f == nullptr) return {};
  bool ok = PEM_write_X509(f, cert.get()) == 1;
  std::fclose(f);
  f = std::fopen(out.key_file.c_str(), "w");
  if (f == nullptr) return {};
  ok = ok && PEM_write_PrivateKey(f, key.get(), nullptr, nullptr, 0, nullptr, nullptr) == 1;
  std::fclose(f);
  return ok ? out : TestCertificate{};
}

}  // namespace quote::testing
