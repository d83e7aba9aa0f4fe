// Texts and dates of a signature dictionary, as the signer claims them.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <ctime>
#include <optional>
#include <string>

namespace pdfsign::verify::detail {

/// "D:20260301120000+01'00'" as a time; nullopt when it has no year.
std::optional<std::time_t> pdf_date(const std::string& text);

/// A text string's UTF-8 value; "" for anything else.
std::string text_of(QPDFObjectHandle h);

} // namespace pdfsign::verify::detail
