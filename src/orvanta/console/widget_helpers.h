// Small helpers the console's pages share: a widget made with its component name, and a
// text of the interface language as a QString.
#pragma once

#include <QHeaderView>
#include <QString>
#include <QTableWidget>
#include <QWidget>
#include <algorithm>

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

// A grid column's header with its width in pixels, widened where the header's text in
// this font would not fit.
inline void SetGridHeader(QTableWidget* grid, int column, const QString& text, int width) {
    grid->setHorizontalHeaderItem(column, new QTableWidgetItem(text));
    constexpr int kHeaderMargin = 16;
    const int needed = grid->horizontalHeader()->fontMetrics().horizontalAdvance(text) + kHeaderMargin;
    grid->setColumnWidth(column, std::max(width, needed));
}

}  // namespace orvanta
