// Small helpers the console's pages share: a widget made with its component name, and a
// text of the interface language as a QString.
#pragma once

#include <QString>
#include <QWidget>

#include "orvanta/store/store_texts.h"

namespace orvanta {

template <typename T>
T* Named(const char* name, QWidget* parent) {
    auto* widget = new T(parent);
    widget->setObjectName(name);
    return widget;
}

inline QString PickQ(const BilingualText& text, std::int32_t language) {
    return QString::fromUtf8(PickText(text, language));
}

}  // namespace orvanta
