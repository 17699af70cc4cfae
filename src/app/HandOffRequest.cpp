/*
 * Turns a hand-off request into its one-line wire form and back, refusing any message that is not
 * exactly one of the three forms, so a decoded request encodes again to the same bytes.
 */
#include "app/HandOffRequest.h"

#include <algorithm>

namespace {

constexpr char kFront[] = "front";
constexpr char kLaunch[] = "launch";

} // namespace

QByteArray HandOffRequest::Encode() const {
    if (kind == Kind::Front)
        return QByteArray(kFront) + '\n';
    if (server.isEmpty())
        return QByteArray(kLaunch) + '\n';
    return QByteArray(kLaunch) + ' ' + server.toUtf8() + '\n';
}

std::optional<HandOffRequest> HandOffRequest::Decode(const QByteArray& message) {
    if (!message.endsWith('\n'))
        return std::nullopt;
    // Only the final newline is dropped; any other newline left in the line is a control byte and
    // refuses the message.
    const QByteArray line = message.chopped(1);
    const bool controls = std::any_of(line.begin(), line.end(), [](char c) {
        return static_cast<unsigned char>(c) < 0x20 || c == '\x7f';
    });
    if (controls)
        return std::nullopt;
    if (line == kFront)
        return Front();
    if (line == kLaunch)
        return Launch(QString());
    const QByteArray prefix = QByteArray(kLaunch) + ' ';
    // "launch " with nothing after it is refused, because a launch with no server has only the
    // bare "launch" form.
    if (!line.startsWith(prefix) || line.size() == prefix.size())
        return std::nullopt;
    const QByteArray server = line.mid(prefix.size());
    const QString text = QString::fromUtf8(server);
    // Text that is not UTF-8 does not survive the round trip.
    if (text.toUtf8() != server)
        return std::nullopt;
    return Launch(text);
}
