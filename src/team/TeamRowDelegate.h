#pragma once

#include <QStyledItemDelegate>

// Draws a Team list row: the nick as the list draws it, and under it, smaller, how the teammate
// stands (CTeamListBox::kStatusRole); the whole row greyed while that state is stale
// (CTeamListBox::kStaleRole).
class TeamRowDelegate : public QStyledItemDelegate {
    Q_OBJECT
  public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

  private:
    static QFont statusFont(const QFont& base);
};
