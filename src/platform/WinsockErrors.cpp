/*
 * Turns socket errors into the WinSock codes, constant names and plain words that copies on
 * Windows show. FromErrno maps an errno value into the 10035 to 10071 block or onto a few codes
 * beyond it. Any errno value it has no case for goes to kUnnamedBase plus that value. words and
 * ErrorName both index their tables by code minus 10035 for that block and switch on the scattered
 * codes above it, and Describe joins their two results. For example, ECONNRESET becomes 10054,
 * index 19 in both tables, and Describe gives "the connection was reset by the other side
 * [WSAECONNRESET]".
 */
#include "platform/WinsockErrors.h"

#include <cerrno>

namespace winsock {

namespace {

// Codes for errno values WinSock has no name for; far above every WinSock code.
constexpr int kUnnamedBase = 20000;

QString words(int code) {
    // Indexed by code minus 10035, so the 37 entries must follow the codes 10035 to 10071 one by
    // one with no gap. ErrorName's table keeps the same order and the same count.
    static const char* const kRange[] = {"the operation would have to wait",
                                         "an operation is already in progress",
                                         "an operation is already in progress on this socket",
                                         "the socket is not open",
                                         "no destination address was given",
                                         "the message is too long",
                                         "the protocol does not fit the socket",
                                         "the socket option is not supported",
                                         "the protocol is not supported",
                                         "the socket type is not supported",
                                         "the operation is not supported",
                                         "the protocol family is not supported",
                                         "the address family is not supported",
                                         "the address is already in use",
                                         "the address is not one of this computer's",
                                         "the network is down",
                                         "the network cannot be reached",
                                         "the network dropped the connection",
                                         "the connection was ended on this computer",
                                         "the connection was reset by the other side",
                                         "this computer ran out of network buffers",
                                         "the socket is already connected",
                                         "the socket is not connected",
                                         "the connection was already shut down",
                                         "too many references",
                                         "the other side did not answer in time",
                                         "the connection was refused: nothing listens on that port",
                                         "the name goes round in links",
                                         "the name is too long",
                                         "the other computer is down",
                                         "the other computer cannot be reached",
                                         "the folder is not empty",
                                         "too many programs use the network",
                                         "too many users",
                                         "the disk quota is used up",
                                         "the file handle is stale",
                                         "the item is not on this computer"};
    if (code >= 10035 && code <= 10071)
        return QString::fromLatin1(kRange[code - 10035]);
    // Reverses FromErrno's default case: code 20000 + e gives back errno e, whose text comes from
    // Qt's qt_error_string because WinSock has no wording for it. The test comes after the range
    // check and before the switch, and every named code, 11001 included, lies below 20000.
    if (code >= kUnnamedBase)
        return qt_error_string(code - kUnnamedBase);
    // Codes outside both ranges that WinSock still names. 10072 and 10091 share one wording, as
    // they share one name in ErrorName. Any other code, 10000 included, is shown by its number, as
    // in "network error 10000".
    switch (code) {
    case 0:
        return QStringLiteral("no error");
    case 10072:
    case 10091:
        return QStringLiteral("the network system is not ready");
    case 10092:
        return QStringLiteral("the network system's version is not supported");
    case 10093:
        return QStringLiteral("the network system was not started");
    case 10101:
        return QStringLiteral("the other side closed the connection");
    case kHostNotFound:
        return QStringLiteral("no computer of that name was found");
    default:
        return QStringLiteral("network error ") + QString::number(code);
    }
}

} // namespace

// Where WinSock has only one code for two errno values, both fold onto it: ENOTSOCK and EBADF give
// 10038, ENOBUFS and ENOMEM give 10055, and EPIPE and ESHUTDOWN give 10058. Code 10067 is never
// produced here, though both tables have an entry for it.
int FromErrno(int err) {
    switch (err) {
    case 0:
        return 0;
    case EWOULDBLOCK:
        return 10035;
    case EINPROGRESS:
        return 10036;
    case EALREADY:
        return 10037;
    case ENOTSOCK:
    case EBADF:
        return 10038;
    case EDESTADDRREQ:
        return 10039;
    case EMSGSIZE:
        return 10040;
    case EPROTOTYPE:
        return 10041;
    case ENOPROTOOPT:
        return 10042;
    case EPROTONOSUPPORT:
        return 10043;
    case ESOCKTNOSUPPORT:
        return 10044;
    case EOPNOTSUPP:
        return 10045;
    case EPFNOSUPPORT:
        return 10046;
    case EAFNOSUPPORT:
        return 10047;
    case EADDRINUSE:
        return 10048;
    case EADDRNOTAVAIL:
        return 10049;
    case ENETDOWN:
        return 10050;
    case ENETUNREACH:
        return 10051;
    case ENETRESET:
        return 10052;
    case ECONNABORTED:
        return 10053;
    case ECONNRESET:
        return 10054;
    case ENOBUFS:
    case ENOMEM:
        return 10055;
    case EISCONN:
        return 10056;
    case ENOTCONN:
        return 10057;
    case EPIPE:
    case ESHUTDOWN:
        return 10058;
    case ETOOMANYREFS:
        return 10059;
    case ETIMEDOUT:
        return 10060;
    case ECONNREFUSED:
        return 10061;
    case ELOOP:
        return 10062;
    case ENAMETOOLONG:
        return 10063;
    case EHOSTDOWN:
        return 10064;
    case EHOSTUNREACH:
        return 10065;
    case ENOTEMPTY:
        return 10066;
    case EUSERS:
        return 10068;
    case EDQUOT:
        return 10069;
    case ESTALE:
        return 10070;
    case EREMOTE:
        return 10071;
    default:
        return kUnnamedBase + err; // outside the named range: shown without a name
    }
}

// Returns an empty string for code 0 and for the 20000 + e codes. Describe reads that empty result
// as the sign to leave off the brackets.
QString ErrorName(int code) {
    static const char* const kRange[] = {
        "WSAEWOULDBLOCK",     "WSAEINPROGRESS",     "WSAEALREADY",      "WSAENOTSOCK",
        "WSAEDESTADDRREQ",    "WSAEMSGSIZE",        "WSAEPROTOTYPE",    "WSAENOPROTOOPT",
        "WSAEPROTONOSUPPORT", "WSAESOCKTNOSUPPORT", "WSAEOPNOTSUPP",    "WSAEPFNOSUPPORT",
        "WSAEAFNOSUPPORT",    "WSAEADDRINUSE",      "WSAEADDRNOTAVAIL", "WSAENETDOWN",
        "WSAENETUNREACH",     "WSAENETRESET",       "WSAECONNABORTED",  "WSAECONNRESET",
        "WSAENOBUFS",         "WSAEISCONN",         "WSAENOTCONN",      "WSAESHUTDOWN",
        "WSAETOOMANYREFS",    "WSAETIMEDOUT",       "WSAECONNREFUSED",  "WSAELOOP",
        "WSAENAMETOOLONG",    "WSAEHOSTDOWN",       "WSAEHOSTUNREACH",  "WSAENOTEMPTY",
        "WSAEPROCLIM",        "WSAEUSERS",          "WSAEDQUOT",        "WSAESTALE",
        "WSAEREMOTE"};
    if (code >= 10035 && code <= 10071)
        return QString::fromLatin1(kRange[code - 10035]);
    switch (code) {
    case 10000:
        return QStringLiteral("WSABASEERR");
    case 10072:
    case 10091:
        return QStringLiteral("WSASYSNOTREADY");
    case 10092:
        return QStringLiteral("WSAVERNOTSUPPORTED");
    case 10093:
        return QStringLiteral("WSANOTINITIALISED");
    case 10101:
        return QStringLiteral("WSAEDISCON");
    case kHostNotFound:
        return QStringLiteral("WSAHOST_NOT_FOUND");
    default:
        return {};
    }
}

QString Describe(int code) {
    const QString name = ErrorName(code);
    // words is called in every case, and the bracketed name is added only when there is one. So
    // code 0 gives just "no error", while 10000 gives "network error 10000 [WSABASEERR]".
    return name.isEmpty() ? words(code) : words(code) + QStringLiteral(" [") + name + u']';
}

} // namespace winsock
