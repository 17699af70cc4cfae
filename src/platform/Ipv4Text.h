#pragma once

#include <QHostAddress>
#include <QString>

// The address of a dotted IPv4 text of exactly four decimal numbers from 0 to 255; a null address
// for anything else. Stricter than the system's own reader, which takes "1.2.3" as 1.2.0.3 and
// "0x7f.1" as 127.0.0.1: a text that only looks like an address must not become another one.
QHostAddress StrictIPv4(const QString& text);
