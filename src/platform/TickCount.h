#pragma once

#include <QtGlobal>

// A steady millisecond clock for ping times; it wraps after 49.7 days, as the times it measures
// are differences.
quint32 TickCount();
