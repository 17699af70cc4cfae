#include "auxiliary/DialogUnits.h"

#include <QCheckBox>
#include <QFontMetrics>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QWidget>

DialogUnits::DialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    // Average width of the 52 letters, rounded, as the templates' base unit is defined.
    const int letters = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    m_baseX = qMax(1, (letters / 26 + 1) / 2);
    m_baseY = qMax(1, metrics.height());
}

void DialogUnits::WidenToFit(QWidget* window) const {
    // The margin the templates keep between their controls and the window's edge.
    const QSize margin(x(7), y(7));
    QSize needed = window->size();
    for (QWidget* control : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        if (control->isHidden())
            continue;
        const QSize room = TextRoom(control);
        if (!room.isValid())
            continue;
        if (room.width() > control->width() || room.height() > control->height())
            control->resize(control->size().expandedTo(room));
        if (control->geometry().right() >= window->width() ||
            control->geometry().bottom() >= window->height())
            needed = needed.expandedTo(QSize(control->geometry().right() + 1 + margin.width(),
                                             control->geometry().bottom() + 1 + margin.height()));
    }
    if (needed != window->size() && window->minimumSize() == window->maximumSize())
        window->setFixedSize(needed);
}

QSize DialogUnits::TextRoom(const QWidget* control) {
    if (const auto* button = qobject_cast<const QPushButton*>(control)) {
        // Not the button's own size hint: its style gives every button a minimum width that
        // short texts such as "Post" do not need, and the template's width is kept for them.
        const QStyle* style = button->style();
        const int pad = 2 * (style->pixelMetric(QStyle::PM_ButtonMargin, nullptr, button) +
                             style->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button));
        const QSize text = button->fontMetrics().size(Qt::TextShowMnemonic, button->text());
        return QSize(text.width() + pad, text.height());
    }
    if (const auto* label = qobject_cast<const QLabel*>(control)) {
        if (label->pixmap().isNull() && !label->text().isEmpty())
            return label->sizeHint();
        return QSize();
    }
    if (qobject_cast<const QCheckBox*>(control))
        return control->sizeHint();
    return QSize();
}
