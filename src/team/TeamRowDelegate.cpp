#include "team/TeamRowDelegate.h"

#include "team/CTeamListBox.h"

#include <QFontMetrics>
#include <QPainter>

namespace {

constexpr int kMargin = 3;

} // namespace

QFont TeamRowDelegate::statusFont(const QFont& base) {
    QFont font = base;
    if (font.pointSizeF() > 0)
        font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

void TeamRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
    const QString status = index.data(CTeamListBox::kStatusRole).toString();
    const bool stale = index.data(CTeamListBox::kStaleRole).toBool();
    QStyleOptionViewItem nickOption = option;
    if (stale)
        nickOption.palette.setCurrentColorGroup(QPalette::Disabled);
    if (status.isEmpty()) {
        QStyledItemDelegate::paint(painter, nickOption, index);
        return;
    }
    const QFontMetrics nickMetrics(option.font);
    nickOption.rect.setHeight(nickMetrics.height() + 2 * kMargin);
    // The selection covers both lines: draw the background for the whole row first.
    QStyledItemDelegate::paint(painter, option, QModelIndex());
    QStyledItemDelegate::paint(painter, nickOption, index);

    const QFont font = statusFont(option.font);
    const QFontMetrics metrics(font);
    QRect line = option.rect.adjusted(kMargin * 2, nickOption.rect.height(), -kMargin, 0);
    const bool selected = option.state & QStyle::State_Selected;
    const QPalette::ColorGroup group = stale ? QPalette::Disabled : QPalette::Active;
    painter->save();
    painter->setFont(font);
    painter->setPen(option.palette.color(group, selected ? QPalette::HighlightedText
                                                         : QPalette::PlaceholderText));
    painter->drawText(line, Qt::AlignLeft | Qt::AlignTop,
                      metrics.elidedText(status, Qt::ElideRight, line.width()));
    painter->restore();
}

QSize TeamRowDelegate::sizeHint(const QStyleOptionViewItem& option,
                                const QModelIndex& index) const {
    QSize size = QStyledItemDelegate::sizeHint(option, index);
    if (index.data(CTeamListBox::kStatusRole).toString().isEmpty())
        return size;
    const QFontMetrics nickMetrics(option.font);
    const QFontMetrics metrics(statusFont(option.font));
    size.setHeight(nickMetrics.height() + metrics.height() + 2 * kMargin + kMargin);
    return size;
}
