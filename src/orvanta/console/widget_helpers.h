// Small helpers the console's pages share: widgets made with their component name, and
// texts of the interface language as QStrings.
#pragma once

#include <QCheckBox>
#include <QHeaderView>
#include <QLineEdit>
#include <QSlider>
#include <QString>
#include <QTableWidget>
#include <QVBoxLayout>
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

// A grid cell holds the word in either language: the grid is filled in the language
// that was chosen when it was loaded.
inline bool IsWord(const QString& cell, const BilingualText& word) {
    return cell == QString::fromUtf8(word.English) || cell == QString::fromUtf8(word.Chinese);
}

// A horizontal volume bar from 0 to `high`, at `value`.
inline QSlider* NewVolumeBar(const char* name, QWidget* parent, int high, int value) {
    auto* bar = Named<QSlider>(name, parent);
    bar->setOrientation(Qt::Horizontal);
    bar->setRange(0, high);
    bar->setValue(value);
    return bar;
}

// A volume caption: the label in the interface language, the value and the closing "):".
inline QString VolumeCaption(const BilingualText& label, std::int32_t language, int value) {
    return PickQ(label, language) + QString::number(value) + "):";
}

// Writes a volume caption on a label or button. The widget keeps its label and value, so
// that a language switch, which writes the bare design caption ("Setting Vol."), can show
// the value again in the new language (RetellVolumeCaptions).
void SetVolumeCaption(QWidget* widget, const BilingualText& label, std::int32_t language, int value);
// Every volume caption under `root` that shows a value, written in `language`.
void RetellVolumeCaptions(QWidget& root, std::int32_t language);

// What stands for a password that is not shown: the grids' password column, and the user
// page's password field while it holds a stored (hashed) password.
inline constexpr char kPasswordMask[] = "********";

// A "Show" box beside a password edit: the edit hides its text unless the box is ticked.
inline QCheckBox* NewShowPasswordBox(const char* name, QWidget* parent, QLineEdit* password) {
    password->setEchoMode(QLineEdit::Password);
    auto* box = Named<QCheckBox>(name, parent);
    QObject::connect(box, &QCheckBox::toggled, password, [password](bool shown) {
        password->setEchoMode(shown ? QLineEdit::Normal : QLineEdit::Password);
    });
    return box;
}

// Gives `field` the input focus; an edit (or an editable combo box) opens with its text
// selected, so what the operator types replaces what it held.
void FocusField(QWidget* field);

// After an edit ends: the grid takes the focus back, so no key lands on a button that
// happens to follow the one just disabled; a grid without rows leaves it to `fallback`.
void FocusList(QTableWidget* grid, QWidget* fallback);

// A read-only grid without row numbers that selects whole rows (`mode`: one, a run, or
// any), filling `frame`. Its columns are fitted (FitColumns) whenever its width changes.
QTableWidget* NewGrid(const char* name, QWidget* frame, QAbstractItemView::SelectionMode mode);

// A grid column's header with its design width in pixels (kept for FitColumns).
void SetGridHeader(QTableWidget* grid, int column, const QString& text, int width);

// Every column at its design width, widened to its header's and its cells' whole text;
// where the columns then need more than the grid's width, those wider than their text
// give up the difference, in proportion, so that all show without scrolling. Where that
// is not enough (a schedule sheet's many columns), the columns keep their widths and the
// grid scrolls; no text is cut either way. The pages run it after they fill a grid.
void FitColumns(QTableWidget* grid);

}  // namespace orvanta
