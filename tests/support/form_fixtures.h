// A one-page form with empty signature fields of every shape a signer meets:
// merged with its widget, a widget kid under a field hierarchy, invisible,
// locked, with seed values, next to a text field.
#pragma once

#include <string>

namespace testsupport {

struct SignatureFormShape {
    /// /Rotate of the page (0: no key); the page is 595 x 842 with a crop
    /// box starting at 10 20 so that no mapping gets away with the origin.
    int rotate = 0;
};

/// Fields, by fully qualified name:
///  - "Merged": field and widget in one object, /Rect [100 100 300 160].
///  - "Parties.Buyer": /FT /Sig inherited from "Parties", its widget a kid
///    (no /T) with /Rect [320 100 520 160].
///  - "Hidden": /Rect [0 0 0 0].
///  - "Flagged": /Rect [100 300 300 360] with the Hidden flag.
///  - "Locked": /Rect [100 200 300 260] and /Lock << /Action /Include
///    /Fields [(Name)] >>.
///  - "Seeded": /Rect [320 200 520 260] whose /SV requires the SubFilter
///    adbe.pkcs7.sha1.
///  - "Name": a text field holding "Jan".
std::string make_signature_form_pdf(const SignatureFormShape& shape = {});

} // namespace testsupport
