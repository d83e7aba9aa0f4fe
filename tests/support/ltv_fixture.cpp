/*
 * Runs the LTV helper script as a child server over a private temporary directory, and exposes the
 * files it creates, its URLs and its settings. Each setting is a plain file in that directory:
 * set() writes one and reset() deletes them all.
 */
#include "ltv_fixture.h"

#include <chrono>
#include <memory>

namespace testsupport {

LtvServices::LtvServices() {
    const std::string script = std::string(QUILLORA_TEST_SCRIPTS) + "/ltv_server.py";
    // Key generation and a dozen openssl runs come before the port line.
    server_ = spawn_script_server({script, "--dir", dir_.path().string()}, std::chrono::seconds(120));
}

// Stops the child server before dir_, which is declared first and so destroyed last, removes the
// directory it was using.
LtvServices::~LtvServices() { server_.stop(); }

std::string LtvServices::url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(server_.port) + path;
}

void LtvServices::set(const std::string& setting, const std::string& value) const {
    write_file(dir_.path() / setting, value);
}

// The list must name every setting ltv_server.py reads; a setting missing from it would carry over
// into the next test. Removing a file that does not exist is not an error here.
void LtvServices::reset() const {
    for (const char* setting : {"mode-ocsp", "mode-crl", "mode-aia", "tsa-auth"})
        std::filesystem::remove(dir_.path() / setting);
}

// A function-local static, so the server starts on the first call and the same instance serves
// every later test in the process.
LtvServices& ltv_services() {
    static LtvServices services;
    return services;
}

} // namespace testsupport
