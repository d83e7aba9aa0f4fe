// The input as qpdf reads it.
#pragma once

#include "pdfsign/output/files.h"

#include <qpdf/InputSource.hh>

#include <memory>

namespace pdfsign {

/// A qpdf input source over `file`, which it need not outlive: it reads
/// through a handle of its own on the same open file. So qpdf parses exactly
/// the bytes we hash and copy, even if another file is renamed onto the path
/// meanwhile. Reads go through a block cache, a handful of reads per document
/// where stdio makes a seek and a read for nearly every token.
std::shared_ptr<InputSource> qpdf_source(const InputFile& file);

} // namespace pdfsign
