// The online side of long-term validation for tests: a PKI whose
// certificates point at issuer files, CRLs, OCSP responders and a
// time-stamp authority served on 127.0.0.1 (tests/scripts/ltv_server.py).
#pragma once

#include "test_support.h"
#include "tsa_fixture.h"

#include <filesystem>
#include <string>

namespace testsupport {

/// Made once per process (the keys take a few seconds); reset() puts every
/// service back to normal between tests.
class LtvServices {
  public:
    LtvServices();
    ~LtvServices();
    LtvServices(const LtvServices&) = delete;
    LtvServices& operator=(const LtvServices&) = delete;

    /// A file of the PKI (root.pem, int.pem, signer.p12, revoked.key, ...).
    std::filesystem::path file(const std::string& name) const { return dir_.path() / name; }
    /// "http://127.0.0.1:PORT" + `path`.
    std::string url(const std::string& path) const;
    std::string tsa_url() const { return url("/tsa"); }
    /// Writes one of the server's settings (mode-ocsp, mode-crl, mode-aia,
    /// tsa-auth); see ltv_server.py.
    void set(const std::string& setting, const std::string& value) const;
    /// Every service normal, no account needed.
    void reset() const;

  private:
    TempDir dir_;
    ScriptServer server_;
};

LtvServices& ltv_services();

} // namespace testsupport
