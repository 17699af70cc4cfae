#pragma once

#include <QString>

class QWidget;

// Who made the program, as the About box and the package name them.
inline constexpr const char* kAuthorsName = "the Vexbridge developers";
inline constexpr const char* kFeedbackSubject = "VX User";

// The authors' feedback address, chosen when the program is built (VX_AUTHORS_EMAIL); empty
// when none was given, and then the program offers no e-mail to the authors.
QString FeedbackAddress();

// The "Email Authors" command: without a mail program, a message box names the feedback
// address and subject to use from another mail program; otherwise the Email dialog runs and
// a non-empty message is sent in the background. A send that fails is reported in a message
// box when its outcome is known, and the dialog opens again with the message as it was typed.
void EmailAuthors(QWidget* parent);
// The same with the mail program (empty: this machine has none), the address, and the text the
// dialog starts with given.
void EmailAuthors(QWidget* parent, const QString& mailProgram, const QString& address,
                  const QString& draft = QString());
