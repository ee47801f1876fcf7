// SysParameterSheet, the system options on it: the default microphone source, which
// toolbar buttons are shown, the language and the system-log switch. The page's network
// and input-volume controls come with the system parameters.
#pragma once

#include <QWidget>
#include <array>

class QCheckBox;
class QComboBox;

namespace orvanta {

class RunTimeControl;

class TSysParameterSheet final : public QWidget {
    Q_OBJECT

public:
    TSysParameterSheet(RunTimeControl& control, QWidget* parent);

    // Toolbar check box k (1 to 10), the language boxes (0 automatic, 1 Chinese,
    // 2 English: the stored values), the log switch.
    QCheckBox* ToolbarBox(int k) const { return toolbarBoxes_[static_cast<std::size_t>(k - 1)]; }
    QCheckBox* LanguageBox(int stored) const { return languageBoxes_[static_cast<std::size_t>(stored)]; }
    QCheckBox* LogBox() const { return spSkinCheckBox33; }

    // The handlers, as a click runs them (also when code sets a box's state).
    void ToolbarBoxClick(int k);
    void LanguageBoxClick(int stored);
    void spSkinCheckBox33Click();
    void spSkinComboBox21Change();
    void SysParameterSheetShow();

    // FormActivate: the stored options into the boxes, each box's handler run.
    void LoadStoredOptions();

signals:
    void ToolbarButtonChanged(int k, bool shown);
    void LanguageChanged();

private:
    bool IsActivePage() const;

    RunTimeControl& control_;
    QComboBox* spSkinComboBox21 = nullptr;
    std::array<QCheckBox*, 10> toolbarBoxes_{};
    std::array<QCheckBox*, 3> languageBoxes_{};
    QCheckBox* spSkinCheckBox33 = nullptr;
};

}  // namespace orvanta
