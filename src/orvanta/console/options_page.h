// SysParameterSheet: the system's own address and SIP port, the input volume per capture
// device, and the system options on the same page: the default microphone source, which
// toolbar buttons are shown, the language and the system-log switch.
#pragma once

#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QSlider;

namespace orvanta {

class ConsoleOptions;
class MessageBoxes;
struct RunTimeRecords;

class TSysParameterSheet final : public QWidget {
    Q_OBJECT

public:
    TSysParameterSheet(ConsoleOptions& options, RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);

    // Toolbar check box k (1 to 10), the language boxes (0 automatic, 1 Chinese,
    // 2 English: the stored values).
    QCheckBox* ToolbarBox(int k) const { return toolbarBoxes_[static_cast<std::size_t>(k - 1)]; }
    QCheckBox* LanguageBox(int stored) const { return languageBoxes_[static_cast<std::size_t>(stored)]; }

    // The handlers, as a click runs them (also when code sets a box's state).
    void ToolbarBoxClick(int k);
    void LanguageBoxClick(int stored);
    void spSkinCheckBox33Click();
    void spSkinComboBox21Change();
    void SysParameterSheetShow();
    void spSkinButton1Click();  // Modify
    void spSkinButton2Click();  // Confirm
    void spSkinButton3Click();  // Cancel
    void spSkinComboBox4Change();
    void RzTrackBar1Change();

    // FormActivate: the stored options into the boxes, each box's handler run.
    void LoadStoredOptions();

signals:
    void ToolbarButtonChanged(int k, bool shown);
    void LanguageChanged();

private:
    bool IsActivePage() const;
    // The address and port fields with Confirm and Cancel, or Modify alone.
    void SetEditing(bool editing);
    void ShowVolumeLabel();
    // The note under "Save Log": shown while the box is ticked and "Logs" is missing.
    void ShowLogsFolderNote();

    ConsoleOptions& options_;
    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QComboBox* spSkinComboBox1 = nullptr;  // the address: a list and a free-text field
    QLineEdit* spSkinNumericEdit1 = nullptr;      // the SIP port
    QPushButton* spSkinButton1 = nullptr;
    QPushButton* spSkinButton2 = nullptr;
    QPushButton* spSkinButton3 = nullptr;
    QComboBox* spSkinComboBox4 = nullptr;
    QSlider* RzTrackBar1 = nullptr;
    QLabel* spSkinLabel50 = nullptr;
    QComboBox* spSkinComboBox21 = nullptr;
    std::array<QCheckBox*, 10> toolbarBoxes_{};
    std::array<QCheckBox*, 3> languageBoxes_{};
    QCheckBox* spSkinCheckBox33 = nullptr;
    QLabel* LogsFolderNote = nullptr;
};

}  // namespace orvanta
