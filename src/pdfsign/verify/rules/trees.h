// Reading name and number trees (ISO 32000 §7.9.6, §7.9.7) as flat maps,
// for rules that let a tree gain entries and nothing else.
#pragma once

#include <qpdf/QPDFObjectHandle.hh>

#include <map>
#include <set>
#include <string>

namespace pdfsign::verify::rules {

/// The entries of the tree at `root` whose leaves list pairs under
/// `pairs_key` ("/Names" or "/Nums"), keyed by the key's written form.
/// Indirect nodes and pair arrays go into `objects`. False when the tree is
/// malformed (a cycle, deeper than 32, a key written twice, an odd pair
/// list): a rule then refuses the change.
bool tree_entries(QPDFObjectHandle root, const std::string& pairs_key, std::map<std::string, QPDFObjectHandle>& out,
                  std::set<QPDFObjGen>& objects);

} // namespace pdfsign::verify::rules
