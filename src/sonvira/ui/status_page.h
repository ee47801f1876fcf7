// The status page: every known speaker with its address, voice and switch, call state
// and registration expiry, made from the speaker records when the list draws. From it
// the operator enables, deletes and sorts speakers, opens a speaker's web page, sets
// speaker volumes (Speak Volume dialog) and the playlists its switch and its going
// offline start (Trigger Setting dialog).
#pragma once

#include <QDialog>
#include <QWidget>
#include <array>

#include "sonvira/ui/ui_context.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QRadioButton;
class QSlider;

namespace sonvira::ui {

class StatusPage final : public QWidget {
    Q_OBJECT
public:
    StatusPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile);

    ListBox* List() const { return list_; }
    // The speaker's row (appended when it has none), its image and texts redrawn.
    int RowUpdate(int speaker);
    void RowRefreshSwitch(int speaker);
    // The cells that change while speakers play (status, RTP address, missed RTP).
    void RefreshCalls();
    void Command(int id);
    void Sort(int column);
    // cfg_device.ini in the order of the rows, then the column widths.
    void Save(platform::IniDocument& windowFile);
    std::function<int(QDialog&)> RunDialog = [](QDialog& dialog) { return dialog.exec(); };

private:
    QString Cell(int speaker, int column);
    void OpenVolume(int row, bool selected);
    void OpenTrigger(int speaker);
    void DeleteRow(int row);
    void resizeEvent(QResizeEvent* event) override;

    UiContext& context_;
    ListBox* list_;
    std::array<bool, 11> sortFlags_{};
    QString voiceNone_;
    QString voiceYes_;
};

class SpeakVolumeDialog final : public QDialog {
    Q_OBJECT
public:
    // `others`: the speakers of the other selected rows (empty for one speaker).
    SpeakVolumeDialog(QWidget* parent, UiContext& context, int speaker, std::vector<int> others);

private:
    void Apply();

    UiContext& context_;
    int speaker_;
    std::vector<int> others_;
    QCheckBox* enable_;
    QLineEdit* volume_;
    QSlider* track_;
};

class TriggerSettingDialog final : public QDialog {
    Q_OBJECT
public:
    TriggerSettingDialog(QWidget* parent, UiContext& context, int speaker);

private:
    void Apply();

    UiContext& context_;
    int speaker_;
    QRadioButton* trigger_;
    QRadioButton* onOff_;
    QComboBox* open_;
    QComboBox* short_;
    QComboBox* offline_;
    std::vector<Uuid> ids_;  // entry i + 1 of each box
};

}  // namespace sonvira::ui
