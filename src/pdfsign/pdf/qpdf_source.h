// The input as qpdf reads it.
#pragma once

#include "pdfsign/output/files.h"

#include <qpdf/InputSource.hh>

#include <cstdint>
#include <memory>

namespace pdfsign {

/// A qpdf input source over `file`, which it need not outlive: it reads
/// through a handle of its own on the same open file. So qpdf parses exactly
/// the bytes we hash and copy, even if another file is renamed onto the path
/// meanwhile. Reads go through a block cache, a handful of reads per document
/// where stdio makes a seek and a read for nearly every token.
std::shared_ptr<InputSource> qpdf_source(const InputFile& file);

/// The same over the first `length` bytes of `file` only (clipped to its
/// size), as if the file ended there: an earlier revision of an
/// incrementally updated document, read without copying it.
std::shared_ptr<InputSource> qpdf_source(const InputFile& file, std::uint64_t length);

/// The password qpdf is to open `file` with: the one it carries, or null
/// (qpdf then tries the empty user password).
inline const char* qpdf_password(const InputFile& file) {
    return file.password() ? file.password()->c_str() : nullptr;
}

} // namespace pdfsign
