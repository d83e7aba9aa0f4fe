// What a signature dictionary says about the changes it allows: a DocMDP
// certification's P and the FieldMDP locks.
#pragma once

#include "pdfsign/verify/result.h"

#include <qpdf/QPDF.hh>
#include <qpdf/QPDFObjectHandle.hh>

#include <set>
#include <string>
#include <vector>

namespace pdfsign::verify::detail {

/// The change level a certification with this P permits.
ChangeLevel allowed_by(int p);

/// The certification's P when `value` is a DocMDP signature; 0 otherwise.
int docmdp_of(QPDFObjectHandle value, QPDF& pdf);

/// One FieldMDP lock: which fields it names and how.
struct Lock {
    std::string action; // "/All", "/Include", "/Exclude"
    std::set<std::string> fields;
};

/// The locks of a signature: its references and its field's /Lock.
std::vector<Lock> locks_of(QPDFObjectHandle value, QPDFObjectHandle field);

/// Whether any of `locks` covers the field `name`.
bool locked(const std::vector<Lock>& locks, const std::string& name);

} // namespace pdfsign::verify::detail
