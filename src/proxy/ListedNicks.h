#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

// The nicks of the Team list and the IRC relay list as the game writes them, for the search in
// printed lines. They are converted again only when a list has changed, not for every print.
class ListedNicks {
  public:
    struct Nick {
        QByteArray text;  // as written in the list
        QByteArray lower; // for the search
    };
    using Nicks = QList<Nick>;

    // The Team list's nicks, then the IRC relay list's, without empty entries.
    const Nicks& For(const QStringList& team, const QStringList& relay);

  private:
    QStringList m_team;
    QStringList m_relay;
    Nicks m_nicks;
};
