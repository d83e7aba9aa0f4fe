// The verdict every signed output must get from the independent verifiers,
// as GoogleTest expectations.
#pragma once

#include "pdf_fixtures.h"

#include <gtest/gtest.h>

namespace testsupport {

/// `signatures` signatures, each valid in pdfsig, MuPDF and openssl cms; the
/// last covers the whole file and is unchanged; qpdf --check is clean.
inline void expect_every_signature_valid(const SignatureReport& r, int signatures) {
    EXPECT_EQ(r.signatures, signatures) << r.problems;
    EXPECT_EQ(r.valid, signatures) << r.problems;
    EXPECT_TRUE(r.last_covers_all) << r.pdfsig_text;
    EXPECT_TRUE(r.qpdf_check_ok) << r.problems;
    EXPECT_EQ(r.mupdf_ok, signatures) << r.problems;
    EXPECT_TRUE(r.mupdf_last_unchanged) << r.problems;
    EXPECT_EQ(r.cms_verified, signatures) << r.problems;
}

} // namespace testsupport
