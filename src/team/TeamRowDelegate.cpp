/*
 * Paints a Team list row itself only when the row has a status. The style draws the row's
 * background and selection with the text blanked. Then the nick goes on the first line and the
 * status, at 85% of the font size, wraps into at most two clipped lines under it. sizeHint makes
 * such rows tall enough for exactly that layout, and rows without a status fall back to the base
 * delegate for both painting and size.
 */
#include "team/TeamRowDelegate.h"

#include "team/CTeamListBox.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int kMargin = 3;
// A narrow list still shows health, weapon and place: the state may take two lines.
constexpr int kStatusLines = 2;

} // namespace

QFont TeamRowDelegate::statusFont(const QFont& base) {
    QFont font = base;
    // A font sized in pixels reports a point size of -1 and is used unchanged.
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

void TeamRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const QString status = index.data(CTeamListBox::kStatusRole).toString();
    const bool stale = index.data(CTeamListBox::kStaleRole).toBool();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // A stale row draws in the Disabled colour group on the plain path; the custom path below
    // picks the same group by hand.
    if (stale)
        opt.palette.setCurrentColorGroup(QPalette::Disabled);
    if (status.isEmpty()) {
        QStyledItemDelegate::paint(painter, opt, index);
        return;
    }
    const QWidget* widget = opt.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    // The background and selection of the whole row, then both texts on it.
    const QString nick = opt.text;
    // With its text cleared, the item control paints only background and selection, so the nick is
    // not drawn twice.
    opt.text.clear();
    style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, widget);

    const bool selected = opt.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = stale ? QPalette::Disabled : QPalette::Active;
    const QColor text =
        opt.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text);
    const QFontMetrics nickMetrics(opt.font);
    const QRect inner = opt.rect.adjusted(kMargin, kMargin, -kMargin, -kMargin);
    painter->save();
    painter->setPen(text);
    painter->setFont(opt.font);
    const QRect nickLine(inner.left(), inner.top(), inner.width(), nickMetrics.height());
    painter->drawText(nickLine, Qt::AlignLeft | Qt::AlignVCenter,
                      nickMetrics.elidedText(nick, Qt::ElideRight, nickLine.width()));

    const QFont font = statusFont(opt.font);
    const QFontMetrics metrics(font);
    painter->setFont(font);
    // On a selected row the status keeps the highlighted text colour; otherwise the placeholder
    // colour sets it apart from the nick.
    painter->setPen(selected ? text : opt.palette.color(group, QPalette::PlaceholderText));
    const QRect statusLines(inner.left() + kMargin, nickLine.bottom() + 1, inner.width() - kMargin,
                            metrics.height() * kStatusLines);
    // The clip keeps a third wrapped line from spilling onto the next row.
    painter->setClipRect(statusLines);
    painter->drawText(statusLines, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, status);
    painter->restore();
}

QSize TeamRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(CTeamListBox::kStatusRole).toString().isEmpty())
        return size;
    const QFontMetrics nickMetrics(option.font);
    const QFontMetrics metrics(statusFont(option.font));
    // Nick line, two status lines and a margin top and bottom, matching what paint lays out; the
    // width stays the base hint's. A nick line of 16 and a status line of 13 give 16 + 26 + 6 =
    // 48.
    size.setHeight(nickMetrics.height() + metrics.height() * kStatusLines + 2 * kMargin);
    return size;
}
