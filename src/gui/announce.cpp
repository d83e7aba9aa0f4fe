/*
 * Reports text to assistive technology through Qt accessibility events: an announcement event on
 * Qt 6.8 and later, otherwise by overwriting the widget's accessible description and raising
 * DescriptionChanged. name_changed sets nothing itself, so the new name must already be in place.
 */
#include "announce.h"

#include <QAccessible>
#include <QWidget>

namespace quillora {

void announce(QWidget* source, const QString& text) {
    if (!source || text.isEmpty())
        return;
#if QT_VERSION >= QT_VERSION_CHECK(6, 8, 0)
    QAccessibleAnnouncementEvent event(source, text);
    QAccessible::updateAccessibility(&event);
#else
    source->setAccessibleDescription(text);
    QAccessibleEvent event(source, QAccessible::DescriptionChanged);
    QAccessible::updateAccessibility(&event);
#endif
}

void name_changed(QWidget* widget) {
    if (!widget)
        return;
    QAccessibleEvent event(widget, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

} // namespace quillora
