// ParseServerText and the Server edit's split over free text from chat lines, posts and the
// clipboard.
#include "platform/Win1252.h"
#include "team/ServerText.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QString text =
        win1252::toUnicode(QByteArrayView(reinterpret_cast<const char*>(data), qsizetype(size)));
    if (const std::optional<ServerAddress> found = ParseServerText(text)) {
        // The host is a token of the text in the dotted shape, and a port is always there.
        if (found->host.count(u'.') != 3 || found->host.contains(QLatin1String("..")) ||
            !text.contains(found->host) || found->port == 0)
            std::abort();
    }
    const HostAndPort parts = SplitResolveText(text);
    if (parts.host.contains(u' ') || parts.host.contains(u':'))
        std::abort();
    return 0;
}
