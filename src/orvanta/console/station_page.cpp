/*
 * Lists the station accounts in a grid and edits one at a time in the fields below it.
 * deviceEditMode_ steers the page: 0 browses, 1 adds, 2 modifies, and Save chooses its branch by
 * it. DeviceListSheetShow is the common way back to browsing: it clears the fields, reads the
 * stations again and loads the first row into the editor. The grid holds only a mask for the
 * password, so devicePasswordList_ keeps the stored form by row number and must change together
 * with the rows. While a station is edited, selecting another row leaves the fields alone.
 */
#include "orvanta/console/station_page.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QTableWidget>
#include <QVBoxLayout>
#include <array>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/console_texts.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/accounts.h"
#include "orvanta/store/credentials.h"
#include "orvanta/store/station_accounts.h"

namespace orvanta {
namespace {

// The starting volume for a new station, also shown when the page is reset and no row has been
// loaded yet.
constexpr std::int32_t kNewStationVolume = 35;

// Headers, kWidths and GridCells share one column order. spSkinStringGrid2SelectCell reads columns
// 0, 2, 3, 4 and 10 back by number, so moving a column means changing all four places.
constexpr BilingualText kHeaders[] = {
    {"Login ID", "登入帳號"}, {"Password", "登入密碼"},   {"Enable", "啟用狀態"},     {"Station Name", "廣播點名稱"},
    {"Remark", "備註"},       {"IP", "IP"},               {"Port", "Port"},           {"Regist Expire", "登入到期時間"},
    {"Local IP", "本機IP"},   {"Local Port", "本機Port"}, {"Default Vol.", "預設音量"}};
constexpr int kWidths[] = {80, 80, 80, 80, 150, 100, 60, 150, 100, 60, 60};

// A station's cells in the grid's column order; the password is never shown.
std::array<std::string, 11> GridCells(const StationRow& station, std::int32_t language) {
    // The third cell is a word in the interface language, not a flag; the editor's check box is
    // later set by comparing that word with kYes.
    return {station.CustomerNO, kPasswordMask, PickText(station.Enabled ? texts::kYes : texts::kNo, language),
            station.UserName,   station.NoteText, station.HostInfo, station.HostPort,
            station.ETime,      station.LocalIP,  station.LocalPort, station.Volume};
}

}  // namespace

TDeviceListSheet::TDeviceListSheet(RunTimeRecords& records, MessageBoxes& boxes, QWidget* parent)
    : QWidget(parent), records_(records), boxes_(boxes) {
    setObjectName("DeviceListSheet");
    auto* list = Named<QGroupBox>("spSkinGroupBox3", this);
    spSkinStringGrid2 = NewGrid("spSkinStringGrid2", list, QAbstractItemView::SingleSelection);

    spSkinGroupBox4 = Named<QGroupBox>("spSkinGroupBox4", this);
    spSkinEdit5 = Named<QLineEdit>("spSkinEdit5", spSkinGroupBox4);
    spSkinEdit6 = Named<QLineEdit>("spSkinEdit6", spSkinGroupBox4);
    ShowPasswordBox = NewShowPasswordBox("ShowPasswordBox", spSkinGroupBox4, spSkinEdit6);
    spSkinEdit7 = Named<QLineEdit>("spSkinEdit7", spSkinGroupBox4);
    spSkinCheckBox2 = Named<QCheckBox>("spSkinCheckBox2", spSkinGroupBox4);
    spSkinEdit8 = Named<QLineEdit>("spSkinEdit8", spSkinGroupBox4);
    spSkinTrackBar7 = NewVolumeBar("spSkinTrackBar7", spSkinGroupBox4, 64, kNewStationVolume);
    spSkinLabel43 = Named<QLabel>("spSkinLabel43", spSkinGroupBox4);
    auto* editor = new QGridLayout(spSkinGroupBox4);
    const char* labels[] = {"spSkinLabel9", "spSkinLabel11", "spSkinLabel10", "spSkinLabel13", "spSkinLabel14"};
    QWidget* fields[] = {spSkinEdit5, spSkinEdit6, spSkinEdit7, spSkinCheckBox2, spSkinEdit8};
    // Labels and fields pair up by index, which is also the layout row. The password is at index
    // 1, so its show box goes to row 1, column 2; the volume takes the next free row, 5.
    for (int i = 0; i < 5; ++i) {
        editor->addWidget(Named<QLabel>(labels[i], spSkinGroupBox4), i, 0, Qt::AlignRight);
        editor->addWidget(fields[i], i, 1);
    }
    editor->addWidget(ShowPasswordBox, 1, 2);
    editor->addWidget(spSkinLabel43, 5, 0, Qt::AlignRight);
    editor->addWidget(spSkinTrackBar7, 5, 1);
    connect(spSkinTrackBar7, &QSlider::valueChanged, this, &TDeviceListSheet::spSkinTrackBar7Change);

    spSkinButton12 = Named<QPushButton>("spSkinButton12", this);
    spSkinButton17 = Named<QPushButton>("spSkinButton17", this);
    spSkinButton13 = Named<QPushButton>("spSkinButton13", this);
    spSkinButton15 = Named<QPushButton>("spSkinButton15", this);
    spSkinButton16 = Named<QPushButton>("spSkinButton16", this);
    spSkinButton14 = Named<QPushButton>("spSkinButton14", this);
    auto* buttons = new QHBoxLayout;
    for (QPushButton* button :
         {spSkinButton12, spSkinButton17, spSkinButton13, spSkinButton15, spSkinButton16, spSkinButton14}) {
        buttons->addWidget(button);
    }
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(list, 1);
    layout->addWidget(spSkinGroupBox4);
    layout->addLayout(buttons);

    connect(spSkinButton12, &QPushButton::clicked, this, &TDeviceListSheet::spSkinButton12Click);
    connect(spSkinButton17, &QPushButton::clicked, this, &TDeviceListSheet::spSkinButton17Click);
    connect(spSkinButton13, &QPushButton::clicked, this, &TDeviceListSheet::spSkinButton13Click);
    connect(spSkinButton15, &QPushButton::clicked, this, &TDeviceListSheet::spSkinButton15Click);
    connect(spSkinButton16, &QPushButton::clicked, this, &TDeviceListSheet::spSkinButton16Click);
    connect(spSkinButton14, &QPushButton::clicked, this, &TDeviceListSheet::spSkinButton14Click);
    // The signal also carries the column and the previous cell; the lambda takes only the first
    // argument, the new current row. That is -1 when no cell is current, which the handler
    // ignores.
    connect(spSkinStringGrid2, &QTableWidget::currentCellChanged, this,
            [this](int row) { spSkinStringGrid2SelectCell(row); });
    spSkinButton13->setEnabled(false);
    spSkinButton15->setEnabled(false);
    spSkinGroupBox4->setEnabled(false);
}

// Swaps the browsing buttons against Save, Cancel and the editor. It leaves the login ID field and
// the grid alone: Modify locks that field itself, and the grid can still be clicked during an
// edit.
void TDeviceListSheet::SetButtons(bool browsing) {
    for (QPushButton* button : {spSkinButton12, spSkinButton17, spSkinButton16, spSkinButton14}) {
        button->setEnabled(browsing);
    }
    spSkinButton13->setEnabled(!browsing);
    spSkinButton15->setEnabled(!browsing);
    spSkinGroupBox4->setEnabled(!browsing);
}

void TDeviceListSheet::spSkinTrackBar7Change() {
    SetVolumeCaption(spSkinLabel43, texts::kStationVolumeLabel, records_.Language(), spSkinTrackBar7->value());
}

void TDeviceListSheet::DeviceListSheetShow() {
    const std::int32_t language = records_.Language();
    // Clearing and refilling the rows could move the current cell and reach the select handler
    // while the grid and devicePasswordList_ disagree. The blocker holds the grid's signals until
    // this method returns.
    const QSignalBlocker quiet(spSkinStringGrid2);
    spSkinStringGrid2->setColumnCount(11);
    for (int column = 0; column < 11; ++column) {
        SetGridHeader(spSkinStringGrid2, column, PickQ(kHeaders[column], language), kWidths[column]);
    }
    // Must come before the first row is selected below, because the select handler does nothing
    // while a station is being edited.
    deviceEditMode_ = 0;
    spSkinGroupBox4->setEnabled(false);
    spSkinEdit5->setEnabled(true);
    spSkinButton12->setEnabled(true);
    spSkinButton17->setEnabled(true);
    spSkinButton13->setEnabled(false);
    spSkinButton15->setEnabled(false);
    for (QLineEdit* edit : {spSkinEdit5, spSkinEdit6, spSkinEdit7, spSkinEdit8}) edit->clear();
    spSkinCheckBox2->setChecked(false);
    spSkinTrackBar7->setValue(kNewStationVolume);
    // The slider signals only a changed value. If it already stood at 35 the caption would keep
    // its old text, for example after a change of language, so it is written directly.
    spSkinTrackBar7Change();

    spSkinStringGrid2->setRowCount(0);
    devicePasswordList_.clear();
    const StationList stations = ListStations(records_.Database);
    for (const StationRow& station : stations.Rows) {
        const int row = spSkinStringGrid2->rowCount();
        spSkinStringGrid2->insertRow(row);
        const std::array<std::string, 11> cells = GridCells(station, language);
        for (std::size_t column = 0; column < cells.size(); ++column) {
            spSkinStringGrid2->setItem(row, static_cast<int>(column), new QTableWidgetItem(QString::fromStdString(cells[column])));
        }
        // One entry per inserted row, in the same order: the password of grid row n is entry n.
        devicePasswordList_.push_back(station.CustomerPwd);
    }
    FitColumns(spSkinStringGrid2);
    spSkinStringGrid2->setEnabled(spSkinStringGrid2->rowCount() > 0);
    if (spSkinStringGrid2->rowCount() > 0) {
        spSkinStringGrid2->setCurrentCell(0, 0);
        // Needed because the blocker also silences setCurrentCell; without this call the fields
        // would stay empty beside a selected row.
        spSkinStringGrid2SelectCell(0);
    }
    // Shown last, so the page is already consistent when the message appears.
    ShowIfAny(boxes_, this, stations.Message);
}

// Compares the login IDs row by row with a fresh read. If they agree, only cells whose text
// differs are rewritten in place; if not, the whole page is reloaded, which is possible only while
// browsing.
void TDeviceListSheet::FollowStationRows() {
    const StationList stations = ListStations(records_.Database);
    if (!stations.Ok) return;
    const std::int32_t language = records_.Language();
    // Order counts as well as content: a grid with 101, 102 against a read of 102, 101 is a
    // mismatch. With 3 rows against 4 the result is false at once and the loop does not run.
    bool sameRows = static_cast<int>(stations.Rows.size()) == spSkinStringGrid2->rowCount();
    for (int row = 0; sameRows && row < spSkinStringGrid2->rowCount(); ++row) {
        const QTableWidgetItem* id = spSkinStringGrid2->item(row, 0);
        sameRows = id != nullptr && id->text().toStdString() == stations.Rows[static_cast<std::size_t>(row)].CustomerNO;
    }
    if (!sameRows) {
        // Rows came or went: reloaded as Refresh does, unless the operator is editing one.
        if (deviceEditMode_ != 0) return;
        // The reload selects row 0, so the ID is remembered first and looked up again afterwards.
        // The blocker has ended by then, so setCurrentCell loads the editor through the signal. If
        // the station is gone, row 0 stays current.
        const QString current = CurrentLoginId();
        DeviceListSheetShow();
        for (int row = 0; row < spSkinStringGrid2->rowCount(); ++row) {
            if (spSkinStringGrid2->item(row, 0)->text() == current) spSkinStringGrid2->setCurrentCell(row, 0);
        }
        return;
    }
    for (int row = 0; row < spSkinStringGrid2->rowCount(); ++row) {
        const StationRow& station = stations.Rows[static_cast<std::size_t>(row)];
        const std::array<std::string, 11> cells = GridCells(station, language);
        for (std::size_t column = 0; column < cells.size(); ++column) {
            QTableWidgetItem* item = spSkinStringGrid2->item(row, static_cast<int>(column));
            const QString text = QString::fromStdString(cells[column]);
            if (item != nullptr && item->text() != text) item->setText(text);
        }
        // The index is valid because the row counts were just found equal and the list has one
        // entry per grid row. The next selection of this row then uses the new password.
        devicePasswordList_[static_cast<std::size_t>(row)] = station.CustomerPwd;
    }
    FitColumns(spSkinStringGrid2);
}

// Loads the editor from the grid's own text, apart from the password, which is unprotected from
// devicePasswordList_. The guard keeps typed input from being overwritten during an edit and
// rejects rows outside the grid.
void TDeviceListSheet::spSkinStringGrid2SelectCell(int row) {
    if (deviceEditMode_ != 0 || row < 0 || row >= spSkinStringGrid2->rowCount()) return;
    auto cell = [this, row](int column) {
        const QTableWidgetItem* item = spSkinStringGrid2->item(row, column);
        return item != nullptr ? item->text() : QString();
    };
    spSkinEdit5->setText(cell(0));
    const UnprotectResult password = UnprotectSecret(devicePasswordList_[static_cast<std::size_t>(row)]);
    spSkinEdit6->setText(QString::fromStdString(password.Text));
    spSkinCheckBox2->setChecked(IsWord(cell(2), texts::kYes));
    spSkinEdit7->setText(cell(3));
    spSkinEdit8->setText(cell(4));
    // Text that is not a number becomes 0, and the slider holds the value within its range. The
    // caption is then refreshed directly, since two stations with the same volume cause no change
    // signal.
    spSkinTrackBar7->setValue(cell(10).toInt());
    spSkinTrackBar7Change();
}

QString TDeviceListSheet::CurrentLoginId() const {
    const int row = spSkinStringGrid2->currentRow();
    if (row < 0 || row >= spSkinStringGrid2->rowCount() || spSkinStringGrid2->item(row, 0) == nullptr) return {};
    return spSkinStringGrid2->item(row, 0)->text();
}

// The mode is set first, so that a change of row can no longer replace the proposed values.
// Nothing is stored until Save.
void TDeviceListSheet::spSkinButton12Click() {
    deviceEditMode_ = 1;
    SetButtons(false);
    for (QLineEdit* edit : {spSkinEdit5, spSkinEdit6, spSkinEdit7, spSkinEdit8}) edit->clear();
    spSkinCheckBox2->setChecked(true);
    spSkinTrackBar7->setValue(kNewStationVolume);
    spSkinTrackBar7Change();
    const NextCustomerNo next = GetNextCustomerNo(records_.Database);
    ShowIfAny(boxes_, this, next.Message);
    // An empty number, whether or not a message came with it, falls back to kFirstCustomerNo, so
    // the field starts with a proposal.
    spSkinEdit5->setText(QString::fromStdString(next.Number.empty() ? std::string(kFirstCustomerNo) : next.Number));
    spSkinEdit6->setText(QString::fromStdString(GenerateAccountPassword()));
    // The number and the password are proposed: the name is the first thing to type.
    FocusField(spSkinEdit7);
}

void TDeviceListSheet::spSkinButton17Click() {
    const QString id = CurrentLoginId();
    if (id.isEmpty()) return;
    deviceEditMode_ = 2;
    // Save writes to this key and not to the current row, because the operator may click another
    // row meanwhile. The ID field is locked for the same edit, so the key and the displayed ID
    // stay the same.
    deviceEditKey_ = id.toStdString();
    SetButtons(false);
    spSkinEdit5->setEnabled(false);
    FocusField(spSkinEdit7);
}

// Nothing has been written yet, so reading the stations again is enough to drop the input.
// SetButtons is needed as well: the reload enables Add and Modify but not Delete and Refresh.
void TDeviceListSheet::spSkinButton15Click() {
    SetButtons(true);
    spSkinEdit5->setEnabled(true);
    DeviceListSheetShow();
    FocusList(spSkinStringGrid2, spSkinButton12);
}

// Collects the fields once for both branches. In either mode a refusal or a failed write leaves
// the mode and the input as they are, so the operator can correct them and save again.
void TDeviceListSheet::spSkinButton13Click() {
    const std::int32_t language = records_.Language();
    StationEdit station{spSkinEdit5->text().toStdString(), spSkinEdit6->text().toStdString(),
                        spSkinCheckBox2->isChecked(),      spSkinEdit7->text().toStdString(),
                        spSkinEdit8->text().toStdString(), spSkinTrackBar7->value()};
    if (deviceEditMode_ == 1) {
        const std::string refused =
            CheckNewAccount(records_.Database, station.CustomerNO, station.Password, language);
        if (!refused.empty()) {
            // Every check but the last is about the login ID.
            FocusField(refused == PickText(texts::kPasswordEmpty, language) ? spSkinEdit6 : spSkinEdit5);
            boxes_.Show(this, MessageKind::Plain, QString::fromStdString(refused));
            return;
        }
        // A write that failed leaves the page in new mode with what was entered.
        const std::string failed = AddStation(records_.Database, station, language);
        if (!failed.empty()) {
            ShowIfAny(boxes_, this, failed);
            return;
        }
        deviceEditMode_ = 0;
        SetButtons(true);
        DeviceListSheetShow();
        // The reload has selected row 0; this moves to the station just added, and the signal
        // loads its values into the editor.
        for (int row = 0; row < spSkinStringGrid2->rowCount(); ++row) {
            if (spSkinStringGrid2->item(row, 0)->text().toStdString() == station.CustomerNO) {
                spSkinStringGrid2->setCurrentCell(row, 0);
            }
        }
        FocusList(spSkinStringGrid2, spSkinButton12);
        ShowIfAny(boxes_, this, PickText(texts::kSuccessfullyCreated, language));
    } else if (deviceEditMode_ == 2) {
        // The ID is locked here, so CheckNewAccount is not used and the password is the one field
        // checked on the page before the write.
        if (station.Password.empty()) {
            FocusField(spSkinEdit6);
            boxes_.Show(this, MessageKind::Plain, PickQ(texts::kPasswordEmpty, language));
            return;
        }
        const std::string failed = ModifyStation(records_.Database, deviceEditKey_, station);
        if (failed.empty()) {
            deviceEditMode_ = 0;
            SetButtons(true);
            spSkinEdit5->setEnabled(true);
            DeviceListSheetShow();
            FocusList(spSkinStringGrid2, spSkinButton12);
        }
        ShowIfAny(boxes_, this, failed.empty() ? PickText(texts::kSuccessfullyModified, language) : failed);
    }
}

// Acts on the current row and does nothing when there is none. The grid is reloaded only after a
// successful delete; after a failure the rows and the selection stay in place.
void TDeviceListSheet::spSkinButton16Click() {
    const QString id = CurrentLoginId();
    if (id.isEmpty()) return;
    const std::string failed = DeleteStation(records_.Database, id.toStdString());
    if (failed.empty()) DeviceListSheetShow();
    ShowIfAny(boxes_, this,
              failed.empty() ? PickText(texts::kSuccessfullyDeleted, records_.Language()) : failed);
}

void TDeviceListSheet::spSkinButton14Click() { DeviceListSheetShow(); }

}  // namespace orvanta
