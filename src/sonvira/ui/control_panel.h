// The control panel (the first tab): sixteen buttons, one for each of the first sixteen
// quick-list rows; a press starts or stops that quick list and, while one runs, the
// other buttons are disabled. And the console (the last tab): progress lines of the
// HTTP server and the converter, the newest 128 lines.
#pragma once

#include <QPlainTextEdit>
#include <QWidget>
#include <array>

#include "sonvira/ui/ui_context.h"

class QGroupBox;

namespace sonvira::ui {

class ControlPanel final : public QWidget {
    Q_OBJECT
public:
    ControlPanel(QWidget* parent, UiContext& context);

    // Buttons 1..16 from quick-list rows 0..15.
    void RefreshAll();
    // The button of the row that shows the list, when there is one.
    void RefreshList(int list);
    // Caption, enabled state and colour of button `k` (0..15) from the list (-1: none).
    void ButtonRefresh(int list, int k);
    // Every other button whose row names a list is enabled or disabled as given.
    void EnableOthers(int k, bool enable);
    ElidedButton* Button(int k) const { return buttons_[static_cast<std::size_t>(k)]; }

private:
    void resizeEvent(QResizeEvent* event) override;

    UiContext& context_;
    QGroupBox* box_;
    std::array<ElidedButton*, 16> buttons_{};
    QString undefined_;
};

class ConsolePage final : public QPlainTextEdit {
    Q_OBJECT
public:
    explicit ConsolePage(QWidget* parent);
    // Trims to the newest 128 lines (four more when it trims) and appends the text.
    void Append(const QString& text);
};

}  // namespace sonvira::ui
