#pragma once

#include "team/TeamStatus.h"

#include <QListWidget>

// The Team list: entry 0 is the own nick, then one entry per identified link, in the order
// they became identified, then the teammates reached through IRC only. Entries are bound to
// links by their text only.
class CTeamListBox : public QListWidget {
    Q_OBJECT
  public:
    // Where a row keeps how that teammate stands (text) and whether it is stale (bool).
    static constexpr int kStatusRole = Qt::UserRole + 1;
    static constexpr int kStaleRole = Qt::UserRole + 2;

    explicit CTeamListBox(QWidget* parent = nullptr);

    // Index of the first entry at or after from whose text equals text ignoring ASCII case,
    // or -1.
    int FindStringExact(int from, const QString& text) const;
    void AddString(const QString& text);
    void InsertString(int index, const QString& text);
    void DeleteString(int index);
    QStringList Entries() const;
    // The width that shows a nick of that many wide letters beside the scroll bar.
    int WidthForNicks(int letters) const;
    // Shows the linked entries, then the IRC ones; Drop and Get Server work over links only, so
    // an IRC entry offers neither.
    void SetEntries(const QStringList& linked, const QStringList& viaIrc);
    // Shows under each teammate's nick how they stand, greyed when stale; own is this copy's
    // state, for telling a teammate on another server or map.
    void ShowTeammates(const QList<TeammateStatus>& teammates, const TeamStatus& own);

  signals:
    void getServerRequested(const QString& nick);
    void dropRequested(const QString& nick);

  protected:
    void contextMenuEvent(QContextMenuEvent* event) override;

  private:
    // Shows how the teammate of that row stands under the nick; an empty text shows nothing.
    void setRowStatus(int index, const QString& text, bool stale);
};
