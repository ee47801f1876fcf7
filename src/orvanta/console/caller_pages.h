// P2PSheet and ATASheet: the peer hosts (DMZ) and the ATA accounts (AtaList) that may
// start a broadcast by dialling in. Both pages follow the station page: a grid of the
// rows, an editor enabled only while a row is added or modified, and Add, Modify, Save,
// Cancel, Delete, Refresh. An ATA password is masked in the editor and shown only on
// demand; no grid shows one.
#pragma once

#include <QWidget>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "orvanta/store/caller_accounts.h"
#include "orvanta/store/store_texts.h"

class QCheckBox;
class QGroupBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSlider;
class QTableWidget;

namespace orvanta {

class MessageBoxes;
struct RunTimeRecords;

// The component names of one page; the password names are null on the peer-host page.
struct CallerSheetNames {
    const char* Sheet;
    const char* ListFrame;
    const char* Grid;
    const char* EditorFrame;
    const char* KeyEdit;
    const char* KeyLabel;
    const char* PasswordEdit;
    const char* PasswordLabel;
    const char* ShowPasswordBox;
    const char* NameEdit;
    const char* NameLabel;
    const char* EnableBox;
    const char* EnableLabel;
    const char* RemarkEdit;
    const char* RemarkLabel;
    const char* PromptEdit;
    const char* PromptLabel;
    const char* EndEdit;
    const char* EndLabel;
    const char* VolumeFrame;
    const char* DefaultVolumeRadio;
    const char* SettingVolumeRadio;
    const char* TrackBar;
    const char* Add;
    const char* Save;
    const char* Refresh;
    const char* Cancel;
    const char* Delete;
    const char* Modify;
    BilingualText KeyHeader;
    BilingualText NameHeader;
};

// What a page does with its table; every message is the operator's, empty when all went
// well.
struct CallerSheetOps {
    std::function<CallerList()> ReadRows;
    // The plain-message refusal of the editor's values in new and in modify mode.
    std::function<std::string(const CallerEdit&)> CheckNew;
    std::function<std::string(const CallerEdit&)> CheckModify;
    // The database's failure.
    std::function<std::string(const CallerEdit&)> Insert;
    std::function<std::string(const std::string& key, const CallerEdit&)> Update;
    std::function<std::string(const std::string& key)> Remove;
};

class TCallerSheet : public QWidget {
    Q_OBJECT

public:
    void SheetShow();
    void SelectCell(int row);
    void AddClick();
    void ModifyClick();
    void SaveClick();
    void CancelClick();
    void DeleteClick();
    // The operator moved the track bar.
    void TrackBarChange();
    void DefaultVolumeClick();
    void SettingVolumeClick();
    // 0 browse, 1 new row, 2 modify row.
    std::int32_t EditMode() const { return editMode_; }

protected:
    TCallerSheet(const CallerSheetNames& names, CallerSheetOps ops, RunTimeRecords& records, MessageBoxes& boxes,
                 QWidget* parent);
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Fills the key and password of a new row (after the editor was emptied).
    virtual void ProposeNew() {}

    RunTimeRecords& records_;
    MessageBoxes& boxes_;
    QLineEdit* keyEdit_ = nullptr;
    QLineEdit* passwordEdit_ = nullptr;

private:
    void SetButtons(bool browsing);
    void ClearEditor();
    // A page step sets the track bar: the caption without the leading blank.
    void SetTrackBar(int value);
    void ChooseDefaultVolume(bool chosen);
    // A refused save: the field the refusal is about takes the focus.
    void FocusRefused(const std::string& refused);
    CallerEdit EditorValues() const;
    QString Cell(int row, int column) const;
    // The current row's key cell, or empty when no data row is current.
    QString CurrentKey() const;

    CallerSheetNames names_;
    CallerSheetOps ops_;
    int columnOffset_ = 0;  // 1 where the grid has a password column
    std::int32_t editMode_ = 0;
    std::string editKey_;
    std::vector<std::string> passwordList_;

    QTableWidget* grid_ = nullptr;
    QGroupBox* editorFrame_ = nullptr;
    QCheckBox* showPasswordBox_ = nullptr;
    QLineEdit* nameEdit_ = nullptr;
    QCheckBox* enableBox_ = nullptr;
    QLineEdit* remarkEdit_ = nullptr;
    QLineEdit* promptEdit_ = nullptr;
    QLineEdit* endEdit_ = nullptr;
    QRadioButton* defaultVolumeRadio_ = nullptr;
    QRadioButton* settingVolumeRadio_ = nullptr;
    QSlider* trackBar_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* modify_ = nullptr;
    QPushButton* save_ = nullptr;
    QPushButton* cancel_ = nullptr;
    QPushButton* delete_ = nullptr;
    QPushButton* refresh_ = nullptr;
};

// The peer hosts: calls from an enabled host's address are taken without a challenge.
class TP2PSheet final : public TCallerSheet {
    Q_OBJECT

public:
    TP2PSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);
    void P2PSheetShow() { SheetShow(); }
    std::int32_t DmzEditMode() const { return EditMode(); }
};

// The ATA accounts: analogue adapters that register and dial in.
class TATASheet final : public TCallerSheet {
    Q_OBJECT

public:
    TATASheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent);
    void ATASheetShow() { SheetShow(); }
    std::int32_t AtaEditMode() const { return EditMode(); }

private:
    void ProposeNew() override;
};

}  // namespace orvanta
