#pragma once

#include <QStringView>

// The decimal number at the start of a text, as the C library reads it: leading white space,
// an optional sign, then digits up to the first other character; no digits give 0. Values
// beyond the int range stop at its ends instead of wrapping.
int LeadingInt(QStringView text);
