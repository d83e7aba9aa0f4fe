// A new signature widget's place in a tagged document's logical structure,
// so that assistive technology finds the signature and checkers of
// accessible PDF accept the signed copy.
#pragma once

#include "pdfsign/pdf/document_internals.h"

#include <functional>
#include <map>
#include <string>

namespace pdfsign {

/// Whether the catalog `root` describes a tagged document: a structure tree
/// root and /MarkInfo /Marked true.
bool is_tagged(QPDFObjectHandle root);

/// The widget's alternate text (/TU), in Czech when the document's /Lang
/// says Czech ("cs", "cs-CZ", ...), else in English:
/// "Digital signature: <signer>, <time>".
std::string signature_alternate_text(QPDFObjectHandle root, const std::string& signer, const std::string& time);

/// What joining the structure asks of the update.
struct StructureJoin {
    /// The writer's tools: a fresh object number; an input object's new
    /// body; the owner of the strings of object (number, generation).
    std::function<int()> allocate;
    std::function<void(QPDFObjectHandle, std::string)> rewrite;
    std::function<Owner(int, int)> owner;
    /// New objects of the update, by number.
    std::map<int, std::string>* added = nullptr;
    /// Changes to the catalog (a direct structure tree root is written
    /// there).
    DictChanges* catalog_changes = nullptr;
};

/// Makes the new widget `widget_num` on `page` part of the structure of the
/// tagged document `q`: a new /Form element whose only content is an object
/// reference to the widget, appended to the document's top element (the
/// root's single element, else the root itself), the number-tree entry
/// under the tree's next key in the rightmost leaf of /ParentTree (its
/// /Limits widened on the way), and /ParentTreeNextKey raised. Returns the
/// key for the widget's /StructParent. Only what must change is rewritten;
/// every old entry keeps its value. Throws Error (Damaged) for a structure
/// tree it cannot extend safely (a parent tree that nests too deep or a
/// leaf that is not a dictionary).
int join_structure(QPDF& q, QPDFObjGen page, int widget_num, const StructureJoin& join);

} // namespace pdfsign
