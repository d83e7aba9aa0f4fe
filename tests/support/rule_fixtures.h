// Documents for the rules of what may change after a signature: for each
// rule, a signed document changed as a real producer changes it, and its
// attack twin (the same kind of change made to hide or alter what was
// signed). All are generated at test time and signed under test_pki().
//
// The base is one tagged page that says "Pay 100 EUR to Alice": an empty
// signature field "Approval", a combo box "Choice" (One/Two/Three, "One"
// selected), a text field "Name" whose /Kids is an indirect array holding a
// widget with no /Parent, a comment, the form's fonts in indirect
// dictionaries (/DR 13 0 R, /Font 14 0 R), the page's resources in object 12.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace testsupport {

struct RuleFixture {
    std::string name;            ///< "r4_form_font", "r4_form_font_attack", ...
    std::string rule;            ///< "R1" ... "R9", "DSS", "roles" (an object with two roles)
    bool legitimate;             ///< a producer's shape (true) or an attack twin
    std::filesystem::path file;
    /// Whether the first signature (the one the change comes after) must
    /// verify VALID under test_pki()'s root; else INVALID.
    bool first_signature_valid;
    std::string what;            ///< one line: what the later revision did
};

/// Writes every fixture into `dir` and returns them in table order.
std::vector<RuleFixture> make_rule_fixtures(const std::filesystem::path& dir);

} // namespace testsupport
