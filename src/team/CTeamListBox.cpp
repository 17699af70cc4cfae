/*
 * A list widget that holds the own nick, the linked teammates and the teammates reached only
 * through IRC, matched to them by text alone. Each row can carry a status text and a stale flag
 * under kStatusRole and kStaleRole, which TeamRowDelegate draws beneath the nick. ShowTeammates
 * refreshes those values from the teammates' states. A right-click on a selected linked entry
 * offers Drop and Get Server, which the list only reports as signals carrying the nick.
 */
#include "team/CTeamListBox.h"

#include "team/TeamRowDelegate.h"

#include <QContextMenuEvent>
#include <QFontMetrics>
#include <QMenu>
#include <QStyle>

namespace {

// Marks an entry of a teammate reached through IRC.
constexpr int kViaIrcRole = Qt::UserRole + 1;

} // namespace

// The scroll bar is always shown, so WidthForNicks can count its width in every case.
CTeamListBox::CTeamListBox(QWidget* parent) : QListWidget(parent) {
    setSelectionMode(QAbstractItemView::SingleSelection);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setItemDelegate(new TeamRowDelegate(this));
}

// The width is letters wide 'W's, plus a focus margin and one pixel on each side, plus both frame
// edges, plus the scroll bar. For example, 16 letters gives the advance of sixteen 'W's plus 2 ×
// (margin + 1) + 2 × frame width + scroll bar extent.
int CTeamListBox::WidthForNicks(int letters) const {
    const QFontMetrics metrics(font());
    const int itemMargin = style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, this) + 1;
    return metrics.horizontalAdvance(QString(letters, u'W')) + 2 * itemMargin + 2 * frameWidth() +
           style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
}

// Every teammate row is blanked first, so a teammate who is no longer listed, or has no status,
// shows nothing. Own is passed only while in game, so the summary compares against it only then.
void CTeamListBox::ShowTeammates(const QList<TeammateStatus>& teammates, const TeamStatus& own) {
    // Entry 0 is the own nick: a teammate of the same name is not that row.
    for (int row = 1; row < count(); ++row)
        setRowStatus(row, QString(), false);
    for (const TeammateStatus& teammate : teammates) {
        // With two teammates of one nick, both land on the first matching row, and the later one
        // wins.
        const int row = FindStringExact(1, teammate.nick);
        if (row >= 0 && teammate.status)
            setRowStatus(row, TeamStatusSummary(*teammate.status, own.inGame ? &own : nullptr),
                         teammate.stale);
    }
}

void CTeamListBox::setRowStatus(int index, const QString& text, bool stale) {
    QListWidgetItem* row = item(index);
    if (!row)
        return;
    row->setData(kStatusRole, text);
    row->setData(kStaleRole, stale);
    // The tooltip reads "nick: text", and an empty text clears it.
    row->setToolTip(text.isEmpty() ? QString() : row->text() + QStringLiteral(": ") + text);
}

int CTeamListBox::FindStringExact(int from, const QString& text) const {
    // A negative from starts the search at 0.
    for (int i = qMax(0, from); i < count(); ++i) {
        if (item(i)->text().compare(text, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

void CTeamListBox::AddString(const QString& text) {
    addItem(text);
}

void CTeamListBox::InsertString(int index, const QString& text) {
    insertItem(index, text);
}

void CTeamListBox::DeleteString(int index) {
    // An out-of-range index is ignored; takeItem gives up the item, so it is deleted here.
    if (index >= 0 && index < count())
        delete takeItem(index);
}

QStringList CTeamListBox::Entries() const {
    QStringList entries;
    for (int i = 0; i < count(); ++i)
        entries << item(i)->text();
    return entries;
}

void CTeamListBox::SetEntries(const QStringList& linked, const QStringList& viaIrc) {
    // Clearing drops every row's status too, so ShowTeammates must run again afterwards.
    clear();
    addItems(linked);
    for (const QString& entry : viaIrc) {
        auto* added = new QListWidgetItem(entry, this);
        added->setData(kViaIrcRole, true);
    }
}

void CTeamListBox::contextMenuEvent(QContextMenuEvent* event) {
    QListWidgetItem* selected = currentRow() >= 0 ? item(currentRow()) : nullptr;
    // The menu needs the current row to be selected as well, and is never shown for an IRC entry.
    if (!selected || !selected->isSelected() || selected->data(kViaIrcRole).toBool())
        return;
    // The nick is read before the menu runs, so the signal names the entry that was clicked.
    const QString nick = selected->text();
    QMenu menu(this);
    menu.setObjectName(QStringLiteral("Popup"));
    QAction* drop = menu.addAction(QStringLiteral("Drop"));
    drop->setObjectName(QStringLiteral("32787"));
    QAction* getServer = menu.addAction(QStringLiteral("Get Server"));
    getServer->setObjectName(QStringLiteral("32788"));
    // A dismissed menu returns no action, which matches neither branch, so neither signal is sent.
    QAction* chosen = menu.exec(event->globalPos());
    if (chosen == drop)
        emit dropRequested(nick);
    else if (chosen == getServer)
        emit getServerRequested(nick);
}
