// The position picker's outlines of a document's empty signature fields.
#pragma once

#include "field_list.h"

#include <QColor>

#include <vector>

class QGraphicsScene;

namespace quillora {

/// The fields' own colour, apart from the grey of the box under the pointer.
inline const QColor FIELD_OUTLINE_COLOUR(0x15, 0x65, 0xC0);

/// Adds to `scene` an outline, a light fill and the name of every field of
/// `fields` on page `page` (from 0), at `preview_scale` pixels per point on
/// a page `page_height` points high. Each outline's data(0) is the field's
/// name.
void add_field_outlines(QGraphicsScene* scene, const std::vector<FieldBox>& fields, int page,
                        double page_height, double preview_scale);

} // namespace quillora
