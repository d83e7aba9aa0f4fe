// The logical structure tree (tagged PDF) gaining elements for widgets a
// later revision adds. The tree is never drawn, but screen readers and
// copied text follow it, so it may only grow in the one way producers
// need when they add a field.
#pragma once

#include "pdfsign/verify/rules/revision_pair.h"

#include <set>

namespace pdfsign::verify::rules {

/// The objects of the structure tree `root` (the catalog's
/// /StructTreeRoot) of the signed revision: the root, its elements and the
/// parent and ID trees, with their indirect arrays. Empty when there is
/// none.
std::set<QPDFObjGen> structure_tree_objects(QPDFObjectHandle root);

/// Whether the tree went from `before` (null, or an empty root, when there
/// was none) to `after` only by: new elements appended among the kids of
/// the root or of an existing element, whose content is only object
/// references to annotations new in the later revision (no marked content,
/// no /ActualText or /E); new parent-tree and ID-tree keys naming such
/// elements; /ParentTreeNextKey raised; /RoleMap gaining names. Every
/// element, key and entry the signed revision had stays as it was.
bool structure_tree_only_gained(const RevisionPair& revs, QPDFObjectHandle before, QPDFObjectHandle after);

} // namespace pdfsign::verify::rules
