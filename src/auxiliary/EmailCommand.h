#pragma once

#include <QString>

class QWidget;

// The authors' feedback address and the subject every message carries.
inline constexpr const char* kFeedbackAddress = "feedback@vexbridge.invalid";
inline constexpr const char* kFeedbackSubject = "VX User";

// The "Email Authors" command: without a mail program, a message box names the feedback
// address and subject to use from another mail program; otherwise the Email dialog runs and
// a non-empty message is sent in the background. A send that fails is reported in a message
// box when its outcome is known.
void EmailAuthors(QWidget* parent);
// The same with the mail program given (MailSender::ProgramPath() by default); empty means
// this machine has none.
void EmailAuthors(QWidget* parent, const QString& mailProgram);
