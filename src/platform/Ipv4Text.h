#pragma once

#include <QHostAddress>
#include <QString>

// The address of a dotted IPv4 text of exactly four decimal numbers from 0 to 255, without
// leading zeros; a null address for anything else. Stricter than the C library, which takes
// shortened and octal forms ("1.2.3" is 1.2.0.3, "010" is 8): a text that only looks like an
// address, or a typing slip, must not become another address.
QHostAddress StrictIPv4(const QString& text);
