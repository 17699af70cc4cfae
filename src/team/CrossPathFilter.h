#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

// A teammate reached both over a link and through IRC gets every team message both ways for as
// long as its copy cannot tell yet that the two lead to the same teammate (the identity told
// through IRC has not arrived, or the link was made a moment ago). This copy then drops the
// second copy: the same message that arrived by the other way within a few seconds. Copies
// that arrive the same way always count, so a line typed twice on purpose shows twice; each
// copy by one way cancels at most one copy by the other.
class CrossPathFilter {
  public:
    enum class Path { Link, Irc };
    static constexpr quint32 kWindowMs = 10000;
    static constexpr qsizetype kMaxRemembered = 256;

    // True when the message (code and payload) arriving by path at now is to be acted on;
    // false when it is the second copy of one that came the other way.
    bool Admit(Path path, quint8 code, const QString& payload, quint32 now);

  private:
    struct Arrival {
        Path path;
        QString message;
        quint32 tick;
    };
    QList<Arrival> m_unmatched;
};
