/*
 * Adds one outline per field on the given page to the scene: a translucent box carrying the
 * field's name as data(0), with the name drawn as a child item clipped to that box.
 */
#include "field_overlay.h"

#include <QBrush>
#include <QFont>
#include <QGraphicsRectItem>
#include <QGraphicsScene>
#include <QGraphicsSimpleTextItem>
#include <QPen>

namespace quillora {

void add_field_outlines(QGraphicsScene* scene, const std::vector<FieldBox>& fields, int page,
                        double page_height, double preview_scale) {
    for (const FieldBox& field : fields) {
        if (field.page != page)
            continue;
        const ViewRect r = field_view_rect(field, page_height, preview_scale);
        QPen pen(FIELD_OUTLINE_COLOUR);
        pen.setWidth(2);
        // A cosmetic pen stays 2 pixels wide at any view zoom.
        pen.setCosmetic(true);
        QColor fill = FIELD_OUTLINE_COLOUR;
        fill.setAlpha(36);
        auto* outline = scene->addRect(QRectF(r.left, r.top, r.width, r.height), pen, QBrush(fill));
        outline->setData(0, QString::fromStdString(field.name));
        // The name inside the box's upper-left corner, clipped to the box.
        outline->setFlag(QGraphicsItem::ItemClipsChildrenToShape);
        auto* name = new QGraphicsSimpleTextItem(QString::fromStdString(field.name), outline);
        QFont font = name->font();
        // At preview scale 1.5 the name is 8 points; at 0.75 it would be 4, so it is raised to the
        // 6-point floor.
        font.setPointSizeF(std::max(6.0, 8.0 * preview_scale / 1.5));
        name->setFont(font);
        name->setBrush(FIELD_OUTLINE_COLOUR.darker(130));
        // The child is placed in the outline's coordinates, where the box spans r, so this is 3 by
        // 2 pixels inside its corner.
        name->setPos(r.left + 3, r.top + 2);
    }
}

} // namespace quillora
