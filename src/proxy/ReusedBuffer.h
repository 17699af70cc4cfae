#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <algorithm>

// Copies bytes into an array that is written over and over (the last print, a level's models),
// in the array's own buffer when it is not shared and large enough: no allocation per message.
inline void CopyIntoBuffer(QByteArray& buffer, QByteArrayView bytes) {
    if (buffer.isDetached() && buffer.capacity() >= bytes.size()) {
        buffer.resize(bytes.size());
        std::copy(bytes.begin(), bytes.end(), buffer.data());
    } else {
        buffer = bytes.toByteArray();
    }
}
