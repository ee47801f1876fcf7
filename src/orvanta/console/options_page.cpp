/*
 * Runs a settings page whose entries are saved in two ways. Address and SIP port are locked until
 * Modify, are checked on Confirm, and go to the database; volume, toolbar, language, log and
 * microphone choices act at once through the options object or the history file.
 * SysParameterSheetShow refreshes the device lists and stored address, while LoadStoredOptions
 * replays the history file through the click handlers. Those handlers hang on "clicked", which Qt
 * does not emit for setChecked, so code that sets a box must call its handler too.
 */
#include "orvanta/console/options_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "orvanta/console/message_boxes.h"
#include "orvanta/console/widget_helpers.h"
#include "orvanta/control/config_texts.h"
#include "orvanta/control/console_options.h"
#include "orvanta/control/run_time_records.h"
#include "orvanta/store/history_settings.h"
#include "orvanta/store/sys_parameter.h"
#include "platform/files.h"
#include "platform/ini_file.h"

namespace orvanta {

// Builds the widgets and connections but loads nothing. Before SysParameterSheetShow the address
// is empty and the Modify, Confirm and Cancel buttons are not yet set to either editing state. The
// three references are kept, so their objects must outlive the page.
TSysParameterSheet::TSysParameterSheet(ConsoleOptions& options, RunTimeRecords& records, MessageBoxes& boxes,
                                       QWidget* parent)
    : QWidget(parent), options_(options), records_(records), boxes_(boxes) {
    setObjectName("SysParameterSheet");

    auto* network = new QWidget(this);
    auto* networkLayout = new QGridLayout(network);
    auto* ipLabel = Named<QLabel>("spSkinLabel1", network);
    auto* portLabel = Named<QLabel>("spSkinLabel2", network);
    spSkinComboBox1 = Named<QComboBox>("spSkinComboBox1", network);
    spSkinComboBox1->setEditable(true);
    spSkinComboBox1->setMinimumContentsLength(16);
    spSkinNumericEdit1 = Named<QLineEdit>("spSkinNumericEdit1", network);
    spSkinNumericEdit1->setText(QString::number(kDefaultSipPort));
    spSkinButton1 = Named<QPushButton>("spSkinButton1", network);
    spSkinButton2 = Named<QPushButton>("spSkinButton2", network);
    spSkinButton3 = Named<QPushButton>("spSkinButton3", network);
    networkLayout->addWidget(ipLabel, 0, 0);
    networkLayout->addWidget(spSkinComboBox1, 0, 1);
    networkLayout->addWidget(portLabel, 1, 0);
    networkLayout->addWidget(spSkinNumericEdit1, 1, 1);
    auto* networkButtons = new QHBoxLayout;
    for (QPushButton* button : {spSkinButton1, spSkinButton2, spSkinButton3}) networkButtons->addWidget(button);
    networkLayout->addLayout(networkButtons, 2, 0, 1, 2);
    connect(spSkinButton1, &QPushButton::clicked, this, &TSysParameterSheet::spSkinButton1Click);
    connect(spSkinButton2, &QPushButton::clicked, this, &TSysParameterSheet::spSkinButton2Click);
    connect(spSkinButton3, &QPushButton::clicked, this, &TSysParameterSheet::spSkinButton3Click);

    auto* volume = Named<QGroupBox>("spSkinGroupBox5", this);
    auto* volumeLayout = new QGridLayout(volume);
    spSkinComboBox4 = Named<QComboBox>("spSkinComboBox4", volume);
    spSkinComboBox4->setMinimumContentsLength(24);
    RzTrackBar1 = NewVolumeBar("RzTrackBar1", volume, 20, kDefaultMicrophoneVolume);
    spSkinLabel50 = Named<QLabel>("spSkinLabel50", volume);
    volumeLayout->addWidget(Named<QLabel>("spSkinLabel41", volume), 0, 0);
    volumeLayout->addWidget(spSkinComboBox4, 0, 1);
    volumeLayout->addWidget(spSkinLabel50, 1, 0);
    volumeLayout->addWidget(RzTrackBar1, 1, 1);
    // currentIndexChanged also fires when code clears or fills the list, so SysParameterSheetShow
    // blocks it while refilling.
    connect(spSkinComboBox4, &QComboBox::currentIndexChanged, this, &TSysParameterSheet::spSkinComboBox4Change);
    // Connected after the bar has its starting value, so building the page writes no volume. Later
    // setValue calls do reach the handler unless signals are blocked.
    connect(RzTrackBar1, &QSlider::valueChanged, this, &TSysParameterSheet::RzTrackBar1Change);

    auto* microphone = Named<QGroupBox>("spSkinGroupBox43", this);
    auto* microphoneLabel = Named<QLabel>("spSkinLabel80", microphone);
    spSkinComboBox21 = Named<QComboBox>("spSkinComboBox21", microphone);
    spSkinComboBox21->setMinimumContentsLength(24);
    // The box shows the stored source also when no listed device has that name (a device
    // unplugged since); the source is picked from the list, never typed.
    spSkinComboBox21->setEditable(true);
    // lineEdit() is null until the box is editable, so setEditable(true) has to come first.
    spSkinComboBox21->lineEdit()->setReadOnly(true);
    spSkinComboBox21->setInsertPolicy(QComboBox::NoInsert);
    microphoneLabel->setBuddy(spSkinComboBox21);
    auto* microphoneLayout = new QHBoxLayout(microphone);
    microphoneLayout->addWidget(microphoneLabel);
    microphoneLayout->addWidget(spSkinComboBox21, 1);

    auto* toolbar = Named<QGroupBox>("spSkinGroupBox45", this);
    auto* toolbarLayout = new QGridLayout(toolbar);
    for (int k = 1; k <= 10; ++k) {
        // Box k is named with 17 + k: k = 1 gives spSkinCheckBox18 and k = 10 gives
        // spSkinCheckBox27.
        const QString name = "spSkinCheckBox" + QString::number(17 + k);
        auto* box = new QCheckBox(toolbar);
        box->setObjectName(name);
        box->setChecked(true);
        // Two boxes to a row: k = 1 lands at row 0, column 0, k = 2 at row 0, column 1, and k = 10
        // at row 4, column 1.
        toolbarLayout->addWidget(box, (k - 1) / 2, (k - 1) % 2);
        toolbarBoxes_[static_cast<std::size_t>(k - 1)] = box;
        connect(box, &QCheckBox::clicked, this, [this, k] { ToolbarBoxClick(k); });
    }

    auto* language = Named<QGroupBox>("spSkinGroupBox48", this);
    auto* languageLayout = new QVBoxLayout(language);
    for (int stored = 0; stored < 3; ++stored) {
        auto* box = new QCheckBox(language);
        box->setObjectName("spSkinCheckBox" + QString::number(30 + stored));
        languageLayout->addWidget(box);
        languageBoxes_[static_cast<std::size_t>(stored)] = box;
        connect(box, &QCheckBox::clicked, this, [this, stored] { LanguageBoxClick(stored); });
    }
    // Automatic is the choice until LoadStoredOptions finds a valid stored language.
    languageBoxes_[0]->setChecked(true);

    spSkinCheckBox33 = Named<QCheckBox>("spSkinCheckBox33", this);
    connect(spSkinCheckBox33, &QCheckBox::clicked, this, &TSysParameterSheet::spSkinCheckBox33Click);
    LogsFolderNote = Named<QLabel>("LogsFolderNote", this);
    LogsFolderNote->setWordWrap(true);
    LogsFolderNote->hide();
    // "activated" comes from a user's choice and not from setCurrentIndex, so refilling the list
    // cannot overwrite the stored source.
    connect(spSkinComboBox21, &QComboBox::activated, this, &TSysParameterSheet::spSkinComboBox21Change);

    auto* right = new QVBoxLayout;
    right->addWidget(language);
    right->addWidget(spSkinCheckBox33);
    right->addWidget(LogsFolderNote);
    right->addStretch();
    auto* columns = new QHBoxLayout;
    columns->addWidget(toolbar, 1);
    columns->addLayout(right, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(network);
    layout->addWidget(volume);
    layout->addWidget(microphone);
    layout->addLayout(columns);
    layout->addStretch();
}

// True while this page is the current one of the stack that holds it. It is false when the parent
// is no QStackedWidget, and the language and log handlers then change nothing but the page itself.
bool TSysParameterSheet::IsActivePage() const {
    const auto* pages = qobject_cast<const QStackedWidget*>(parentWidget());
    return pages != nullptr && pages->currentWidget() == this;
}

void TSysParameterSheet::SysParameterSheetShow() {
    const std::vector<std::string> devices = options_.RescanCaptureDeviceNames();
    {
        // Clearing the list and adding its first entry would each run spSkinComboBox4Change. With
        // signals blocked it runs once, below, on the finished list.
        const QSignalBlocker quiet(spSkinComboBox4);
        spSkinComboBox4->clear();
        for (const std::string& device : devices) spSkinComboBox4->addItem(QString::fromStdString(device));
    }
    spSkinComboBox4Change();
    const QSignalBlocker quiet(spSkinComboBox21);
    spSkinComboBox21->clear();
    for (const std::string& device : devices) spSkinComboBox21->addItem(QString::fromStdString(device));
    // A device plugged in since the start gets its index from here on.
    options_.GetCaptureDevices().Set(devices);
    // Cancel's handler loads the stored address and port and locks the fields, so showing the page
    // drops an edit that was not confirmed.
    spSkinButton3Click();
    const QString current = QString::fromStdString(options_.GetDefaultMicrophoneSource());
    // findText gives -1 for a device that is not listed, which empties the field. The stored name
    // is therefore written after the index is set, not before.
    spSkinComboBox21->setCurrentIndex(spSkinComboBox21->findText(current));
    spSkinComboBox21->setEditText(current);
    ShowLogsFolderNote();
}

// Modify is enabled exactly when the fields, Confirm and Cancel are not.
void TSysParameterSheet::SetEditing(bool editing) {
    spSkinButton1->setEnabled(!editing);
    for (QWidget* widget : std::initializer_list<QWidget*>{spSkinButton2, spSkinButton3, spSkinComboBox1, spSkinNumericEdit1}) {
        widget->setEnabled(editing);
    }
}

void TSysParameterSheet::spSkinButton1Click() {
    SetEditing(true);
    // Taken before clear(), which also wipes the edit text. The list is then refilled from
    // LocalAddresses; an empty field gets the first address, and any other text stays even when it
    // is not in the list.
    const QString text = spSkinComboBox1->currentText();
    spSkinComboBox1->clear();
    for (const std::string& address : records_.LocalAddresses) spSkinComboBox1->addItem(QString::fromStdString(address));
    if (text.isEmpty() && spSkinComboBox1->count() > 0) {
        spSkinComboBox1->setCurrentIndex(0);
    } else {
        spSkinComboBox1->setCurrentText(text);
    }
}

void TSysParameterSheet::spSkinButton3Click() {
    const MiscellaneousInfo& settings = records_.MiscInfo;
    spSkinComboBox1->setCurrentText(QString::fromStdString(settings.GetLocalIp()));
    spSkinNumericEdit1->setText(QString::number(settings.GetSipPort()));
    SetEditing(false);
}

// Checks the address, then the port. The first refusal shows its message and returns with the
// fields still open and nothing written.
void TSysParameterSheet::spSkinButton2Click() {
    const std::int32_t language = records_.Language();
    const std::string address = spSkinComboBox1->currentText().toStdString();
    if (address.empty()) {
        boxes_.Show(this, MessageKind::Error, PickQ(texts::kEnterLocalIp, language));
        return;
    }
    bool isNumber = false;
    // toInt reports text that is no number through the flag. " 5060 " passes after trimming, "abc"
    // fails the flag, and "70000" parses but fails the range.
    const int port = spSkinNumericEdit1->text().trimmed().toInt(&isNumber);
    if (!isNumber || port < 1 || port > 65535) {
        boxes_.Show(this, MessageKind::Error, PickQ(texts::kSipPortRange, language));
        return;
    }
    const std::string message = SaveSysParameter(records_.Database, address, port, records_.MiscInfo);
    // A write that failed leaves what was typed in the fields, to be confirmed again.
    if (message.empty()) SetEditing(false);
    ShowIfAny(boxes_, this, message);
}

void TSysParameterSheet::ShowVolumeLabel() {
    SetVolumeCaption(spSkinLabel50, texts::kVolumeLabel, records_.Language(), RzTrackBar1->value());
}

// Runs on a change of device and once after each refill of the list. Without a device the bar
// falls back to the default volume.
void TSysParameterSheet::spSkinComboBox4Change() {
    const QString device = spSkinComboBox4->currentText();
    {
        // Showing a device's volume is no change of it.
        const QSignalBlocker quiet(RzTrackBar1);
        RzTrackBar1->setValue(spSkinComboBox4->currentIndex() < 0
                                  ? kDefaultMicrophoneVolume
                                  : options_.GetMicrophoneVolume(device.toStdString()));
    }
    ShowVolumeLabel();
}

void TSysParameterSheet::RzTrackBar1Change() {
    // The device name is the key the volume is stored under, so without a device there is nothing
    // to write.
    if (spSkinComboBox4->currentIndex() < 0) return;
    const std::string device = spSkinComboBox4->currentText().toStdString();
    // Each change of the bar's value is written at once, and the volumes in memory are updated
    // below to match the file.
    HistoryFile(records_.Database.ProgramFolder()).WriteInteger("MicrophoneVolume", device, RzTrackBar1->value());
    ShowVolumeLabel();
    options_.GetMicrophoneVolumes().SetMicrophoneVolume(device, RzTrackBar1->value());
}

void TSysParameterSheet::spSkinComboBox21Change() {
    options_.SetDefaultMicrophoneSource(spSkinComboBox21->currentText().toStdString());
}

// k must be 1 to 10, because ToolbarBox(k) indexes the array with k - 1 unchecked.
void TSysParameterSheet::ToolbarBoxClick(int k) {
    const bool shown = ToolbarBox(k)->isChecked();
    options_.SetToolbarButtonShown(k, shown);
    emit ToolbarButtonChanged(k, shown);
}

void TSysParameterSheet::LanguageBoxClick(int stored) {
    QCheckBox* box = LanguageBox(stored);
    if (box->isChecked()) {
        // One group: the other two are cleared (their handlers then do nothing).
        for (QCheckBox* other : languageBoxes_) {
            if (other != box) other->setChecked(false);
        }
    }
    // A language is selected only by ticking a box while this page is in front. Otherwise just the
    // boxes change, as when LoadStoredOptions runs behind another page.
    if (!IsActivePage() || !box->isChecked()) return;
    // The language is switched before the signal, so that slots see the new one. The note is
    // redone last because its text depends on the language.
    options_.SelectLanguage(stored);
    emit LanguageChanged();
    ShowLogsFolderNote();
}

void TSysParameterSheet::spSkinCheckBox33Click() {
    // Comes before the page test, so the note follows the box even when the stored state is loaded
    // behind another page.
    ShowLogsFolderNote();
    // Setting the box from the stored value while another page is in front is no switch.
    if (!IsActivePage()) return;
    options_.SetLogSwitch(spSkinCheckBox33->isChecked());
}

void TSysParameterSheet::ShowLogsFolderNote() {
    // The log files go only into an existing "Logs"; the program never makes it.
    const std::string folder = records_.Database.ProgramFolder() + "Logs";
    // The folder name is joined without a separator, so ProgramFolder() has to end in one.
    const bool missing = spSkinCheckBox33->isChecked() && !platform::DirectoryExists(folder);
    if (missing) {
        LogsFolderNote->setText(PickQ(texts::kLogsFolderMissing, records_.Language()).arg(QString::fromStdString(folder)));
    }
    LogsFolderNote->setVisible(missing);
}

void TSysParameterSheet::LoadStoredOptions() {
    const platform::IniFile history = HistoryFile(records_.Database.ProgramFolder());
    // Without a history file the constructor's states stay: all toolbar boxes ticked, language
    // automatic, log box clear.
    if (!history.Exists()) return;
    for (int k = 1; k <= 10; ++k) {
        ToolbarBox(k)->setChecked(history.ReadBool("Toolbar", "Button" + std::to_string(k), true));
        // Emits ToolbarButtonChanged for each of the ten boxes, changed or not, so whoever needs
        // the stored state must be connected before this runs.
        ToolbarBoxClick(k);
    }
    spSkinCheckBox33->setChecked(history.ReadBool("SYSTEM", "Log", false));
    spSkinCheckBox33Click();
    const std::int32_t language = history.ReadInteger("SYSTEM", "Language", 0);
    // The value indexes languageBoxes_ directly. A stored 5, for instance, is ignored and the
    // boxes stay as they were.
    if (language >= 0 && language <= 2) {
        LanguageBox(language)->setChecked(true);
        LanguageBoxClick(language);
    }
}

}  // namespace orvanta
