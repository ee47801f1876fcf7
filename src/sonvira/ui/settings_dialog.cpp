/*
 * Lets the user edit program settings one page at a time and writes them to the settings file when
 * the dialog ends. Picking a tree item or calling ShowPage builds that page from the current
 * values and sets store_, a function that copies the page's fields back to the targets. LeavePage
 * runs store_ before the page is deleted, so values go from fields to memory to file in that
 * order. Both done and the destructor run LeavePage and then WriteFile, and the written_ flag lets
 * only the first of them write. The reference targets must outlive the dialog.
 */
#include "sonvira/ui/settings_dialog.h"

#include <QCheckBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "sonvira/ui/ui_common.h"

namespace sonvira::ui {
namespace {

// Key is looked up in the "MenuSetting" section for the tree text. Section names the page's own
// part of the language file and is also the page widget's object name.
struct PageRow {
    const char* Key;
    const char16_t* Text;
    const char* Section;
};
// The position in this table is the page number: the tree items are added in this order and the
// switch in ShowPage counts on it, so a row can't be moved without moving its case.
constexpr PageRow kPages[] = {{"LanguageSetting", u"Language Setting", "DlgSetLang"},
                              {"WaitConnect", u"Waiting for connect", "DlgSetWait"},
                              {"MinimumWindow", u"Minimum Window", "DlgSetMin"},
                              {"SipRipPort", u"SIP/RTP port", "DlgSipRtpPort"},
                              {"VolumeSettings", u"Volume Settings", "DlgSetVolume"}};

QLineEdit* Edit(QWidget* parent, const char* name, const QString& text) {
    auto* edit = new QLineEdit(text, parent);
    edit->setObjectName(name);
    return edit;
}

QLabel* Label(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    return label;
}

// A text that is not a number reads as 0.
unsigned Unsigned(const QLineEdit* edit) { return edit->text().trimmed().toUInt(); }
// Keeps a minus sign, which the decibel fields need. Text that is no number, or too large for an
// int, reads as 0.
int Signed(const QLineEdit* edit) { return edit->text().trimmed().toInt(); }

}  // namespace

// With the range 1000..20000, 1300 steps up to 1400 and down to 1000, because the division first
// drops it to 1200. 20000 up gives 20200 and wraps to 1000; 1000 down gives 800 and wraps to
// 20000.
int wait_spin_step(int value, int direction, int minimum, int maximum) {
    int next = value / 200 * 200 + direction * 200;
    if (next > maximum) next = minimum;
    if (next < minimum) next = maximum;
    return next;
}

// Builds the frame only: tree, OK button and an empty cell at row 0, column 1, whose minimum size
// keeps the room for the page that ShowPage puts there.
SettingsDialog::SettingsDialog(QWidget* parent, SettingsTargets targets) : QDialog(parent), targets_(std::move(targets)) {
    setObjectName("Setting");
    Texts texts(targets_.LanguageFile, "MenuSetting");
    setWindowTitle(texts.Get("Setting", u"Setting"));
    tree_ = new QTreeWidget(this);
    tree_->setObjectName("Tree921");
    tree_->setHeaderHidden(true);
    tree_->setFixedWidth(170);
    for (const PageRow& row : kPages) tree_->addTopLevelItem(new QTreeWidgetItem({texts.Get(row.Key, row.Text)}));
    auto* ok = new QPushButton(texts.Control("OK", u"OK"), this);
    ok->setObjectName("OK");
    auto* layout = new QGridLayout(this);
    layout->addWidget(tree_, 0, 0);
    layout->setColumnMinimumWidth(1, 380);
    layout->setRowMinimumHeight(0, 280);
    layout->addWidget(ok, 1, 1, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    // Connected after the tree is filled, so adding the items can't open a page. With no current
    // item the index is -1, and ShowPage then just leaves the page.
    connect(tree_, &QTreeWidget::currentItemChanged, this, [this](QTreeWidgetItem* now) {
        ShowPage(tree_->indexOfTopLevelItem(now));
    });
}

// Covers a dialog destroyed without passing through done. After done there is no store_ left and
// written_ is set, so both calls have nothing more to do.
SettingsDialog::~SettingsDialog() {
    LeavePage();
    WriteFile();
}

// QDialog sends accept and reject through here, so closing with Escape keeps the edits just as OK
// does. The file is written before QDialog::done, so it is complete by the time exec returns.
void SettingsDialog::done(int result) {
    LeavePage();
    WriteFile();
    QDialog::done(result);
}

// The order matters: store_ holds pointers to the page's widgets, so it must run before the delete
// and be cleared with them. A second call finds null pointers and does nothing. Resetting the
// index to -1 lets the same page be opened again.
void SettingsDialog::LeavePage() {
    if (store_) store_();
    store_ = nullptr;
    delete page_;
    page_ = nullptr;
    pageIndex_ = -1;
}

void SettingsDialog::ShowPage(int n) {
    // Returning early keeps what was typed when the open page is asked for again; rebuilding it
    // would also be wasted work.
    if (n == pageIndex_) return;
    LeavePage();
    if (n < 0 || n >= 5) return;
    {
        // Without the blocker, setCurrentItem would signal a change and call ShowPage again while
        // pageIndex_ is still -1. The inner call would build a page, and the outer one would then
        // build a second and overwrite page_ and store_.
        const QSignalBlocker block(tree_);
        tree_->setCurrentItem(tree_->topLevelItem(n));
    }
    pageIndex_ = n;
    page_ = new QWidget(this);
    page_->setObjectName(kPages[n].Section);
    Texts texts(targets_.LanguageFile, kPages[n].Section);
    auto* grid = new QGridLayout(page_);
    MusicTables& tables = targets_.Tables;
    ListSettings settings;
    {
        // The settings are copied under the lock so that the widgets can be built without holding
        // it.
        std::lock_guard lock(tables.Mutex());
        settings = tables.Settings();
    }
    // Every case fills the page from the current values and leaves a store_ that captures the
    // fields by pointer. Those pointers are good until LeavePage deletes the page.
    switch (n) {
        case 0: {
            auto* box = new QGroupBox(texts.Control("SetLang", u"Language Settings"), page_);
            box->setObjectName("SetLang1001");
            auto* english = new QRadioButton(texts.Control("English", u"English"), box);
            english->setObjectName("English1002");
            auto* chinese = new QRadioButton(texts.Control("Chinese", u"Chinese"), box);
            chinese->setObjectName("Chinese1003");
            (targets_.LanguageIndex == 1 ? chinese : english)->setChecked(true);
            auto* v = new QVBoxLayout(box);
            v->addWidget(english);
            v->addWidget(chinese);
            grid->addWidget(box, 0, 0);
            // Only 0 and 1 are ever stored. Any index other than 1 was shown as English and so is
            // stored as 0 if the choice stays.
            store_ = [this, chinese] { targets_.LanguageIndex = chinese->isChecked() ? 1 : 0; };
            break;
        }
        case 1: {
            auto* box = new QGroupBox(texts.Control("WaitDelaySet", u"Wait/Delay Settings"), page_);
            box->setObjectName("WaitDelaySet941");
            auto* g = new QGridLayout(box);
            // The settings count in steps of 200 ms while the field shows milliseconds: 25 steps
            // appear as 5000. The field is returned so that store_ can read it later.
            auto addRow = [&](int row, const char* labelName, const char* key, const char16_t* text, const char* editName,
                              int units, int minimum, int maximum) {
                g->addWidget(Label(box, labelName, texts.Control(key, text)), row, 0);
                QLineEdit* edit = Edit(box, editName, QString::number(static_cast<unsigned>(units * 200)));
                g->addWidget(edit, row, 1);
                auto* up = new QToolButton(box);
                up->setObjectName(QString(editName) + "Up");
                up->setArrowType(Qt::UpArrow);
                auto* down = new QToolButton(box);
                down->setObjectName(QString(editName) + "Down");
                down->setArrowType(Qt::DownArrow);
                g->addWidget(up, row, 2);
                g->addWidget(down, row, 3);
                // Captures copies, not references, because the buttons call it long after addRow
                // has returned. An empty field counts as 0, so on the delay row up gives 200 and
                // down wraps to 10000.
                auto step = [edit, minimum, maximum](int direction) {
                    edit->setText(QString::number(wait_spin_step(static_cast<int>(Unsigned(edit)), direction, minimum, maximum)));
                };
                connect(up, &QToolButton::clicked, edit, [step] { step(1); });
                connect(down, &QToolButton::clicked, edit, [step] { step(-1); });
                return edit;
            };
            QLineEdit* maxDelay = addRow(0, "MaxWaiting942", "MaxWaiting", u"Max waiting all answers (ms)", "MaxWaiting943",
                                         settings.MaxDelaySteps, 1000, 20000);
            QLineEdit* bias = addRow(1, "DelayAfter945", "DelayAfter", u"Delay after all answers (ms)", "DelayAfter946",
                                     settings.BiasDelaySteps, 0, 10000);
            grid->addWidget(box, 0, 0);
            // The division drops what doesn't fill a step: 1300 ms is stored as 6 steps and shows
            // as 1200 next time. Both values change under one lock, so a reader holding it never
            // sees just one of them new.
            store_ = [this, maxDelay, bias] {
                std::lock_guard lock(targets_.Tables.Mutex());
                targets_.Tables.Settings().MaxDelaySteps = static_cast<int>(Unsigned(maxDelay) / 200);
                targets_.Tables.Settings().BiasDelaySteps = static_cast<int>(Unsigned(bias) / 200);
            };
            break;
        }
        case 2: {
            auto* box = new QGroupBox(texts.Control("MinWinSet", u"Minimize Settings"), page_);
            box->setObjectName("MinWinSet961");
            auto* trayOnly = new QRadioButton(texts.Control("TrayOnly", u"Tray icon only"), box);
            trayOnly->setObjectName("TrayOnly964");
            auto* taskOnly = new QRadioButton(texts.Control("TaskOnly", u"Task Bar only"), box);
            taskOnly->setObjectName("TaskOnly962");
            auto* trayTask = new QRadioButton(texts.Control("TrayTask", u"Tray icon and Task bar"), box);
            trayTask->setObjectName("TrayTask963");
            // 1 is the task bar, 2 is both, and any other value selects the tray icon, which is
            // stored as 0.
            const int mode = targets_.Window.MinButton;
            (mode == 1 ? taskOnly : (mode == 2 ? trayTask : trayOnly))->setChecked(true);
            auto* v = new QVBoxLayout(box);
            v->addWidget(trayOnly);
            v->addWidget(taskOnly);
            v->addWidget(trayTask);
            grid->addWidget(box, 0, 0);
            store_ = [this, taskOnly, trayTask] {
                targets_.Window.MinButton = trayTask->isChecked() ? 2 : (taskOnly->isChecked() ? 1 : 0);
            };
            break;
        }
        case 3: {
            auto* box = new QGroupBox(texts.Control("PortSet", u"Port settings"), page_);
            box->setObjectName("PortSet981");
            auto* g = new QGridLayout(box);
            g->addWidget(Label(box, "SipPort982", texts.Control("SipPort", u"SIP port : ")), 0, 0);
            QLineEdit* sip = Edit(box, "SipPort983", QString::number(targets_.NextSipPort));
            g->addWidget(sip, 0, 1);
            g->addWidget(Label(box, "RtpPort984", texts.Control("RtpPort", u"RTP port : ")), 1, 0);
            QLineEdit* rtp = Edit(box, "RtpPort985", QString::number(targets_.NextRtpPort));
            g->addWidget(rtp, 1, 1);
            // The sockets keep their ports until the program starts again.
            QLabel* note = Label(box, "PortRestart",
                                 texts.Get("PortRestart", u"In use now: SIP %1, RTP %2. A new port takes effect after Save/Restart.")
                                     .arg(targets_.SipPortInUse)
                                     .arg(targets_.RtpPortInUse));
            note->setWordWrap(true);
            g->addWidget(note, 2, 0, 1, 2);
            grid->addWidget(box, 0, 0);
            // Only the low 16 bits are kept, so 70000 becomes 4464, and text that is no number
            // becomes 0. Nothing is opened or closed here.
            store_ = [this, sip, rtp] {
                targets_.NextSipPort = static_cast<std::uint16_t>(Unsigned(sip) & 0xFFFFu);
                targets_.NextRtpPort = static_cast<std::uint16_t>(Unsigned(rtp) & 0xFFFFu);
            };
            break;
        }
        // This is page 4; the range check above lets no other number get this far.
        default: {
            auto* box = new QGroupBox(texts.Control("VolumeSettings", u"Volume Settings"), page_);
            box->setObjectName("VolumeSettings1021");
            auto* g = new QGridLayout(box);
            g->addWidget(Label(box, "Nomalize1022", texts.Control("Nomalize", u"Nomalize")), 0, 0);
            auto* normalize = new QCheckBox(texts.Control("Enable", u"Enable"), box);
            normalize->setObjectName("Enable1023");
            normalize->setChecked(settings.NormalizeEnable);
            g->addWidget(normalize, 0, 1);
            QLineEdit* normalizeDb = Edit(box, "NomalizeDB1024", QString::number(settings.NormalizeDb));
            g->addWidget(normalizeDb, 0, 2);
            const QString db = texts.Control("dB", u"dB");
            g->addWidget(Label(box, "dB1025", db), 0, 3);
            g->addWidget(Label(box, "VolumeRange1026", texts.Control("VolumeRange", u"Volume Range")), 1, 0);
            g->addWidget(Label(box, "VolumeMin1027", texts.Control("VolumeMin0", u"Volume Min (0)")), 2, 0);
            QLineEdit* minDb = Edit(box, "VolumeMin1028", QString::number(settings.RangeMinDb));
            g->addWidget(minDb, 2, 2);
            g->addWidget(Label(box, "dB1029", db), 2, 3);
            g->addWidget(Label(box, "VolumeMax1030", texts.Control("VolumeMax100 ", u"Volume Max (100)")), 3, 0);
            QLineEdit* maxDb = Edit(box, "VolumeMax1031", QString::number(settings.RangeMaxDb));
            g->addWidget(maxDb, 3, 2);
            g->addWidget(Label(box, "dB1032", db), 3, 3);
            g->addWidget(Label(box, "MSVolume1033", texts.Control("MSVolume", u"Mix sub volume")), 4, 0);
            auto* subMix = new QCheckBox(texts.Control("MSVenable", u"Enable"), box);
            subMix->setObjectName("MSVenable1034");
            subMix->setChecked(settings.SubMixEnable);
            g->addWidget(subMix, 4, 1);
            QLineEdit* subVolume = Edit(box, "MSVolume1035", QString::number(settings.SubVolume));
            g->addWidget(subVolume, 4, 2);
            grid->addWidget(box, 0, 0);
            // The normalize level and the range minimum are read as signed, so -6 stays -6. The
            // range maximum and the sub volume are read as unsigned, where a text with a minus
            // sign gives 0.
            store_ = [this, normalize, normalizeDb, minDb, maxDb, subMix, subVolume] {
                std::lock_guard lock(targets_.Tables.Mutex());
                ListSettings& s = targets_.Tables.Settings();
                s.NormalizeEnable = normalize->isChecked();
                s.NormalizeDb = Signed(normalizeDb);
                s.RangeMinDb = Signed(minDb);
                s.RangeMaxDb = static_cast<int>(Unsigned(maxDb));
                s.SubMixEnable = subMix->isChecked();
                s.SubVolume = static_cast<int>(Unsigned(subVolume));
            };
            break;
        }
    }
    // Row 1 is empty and takes the spare height, which keeps the box at the top of the page.
    grid->setRowStretch(1, 1);
    // The cast holds because the constructor gave the dialog a QGridLayout. The explicit show
    // makes the page visible at once when the dialog is already open.
    static_cast<QGridLayout*>(layout())->addWidget(page_, 0, 1);
    page_->show();
}

// Reads the targets and not the widgets, so LeavePage has to come first or the open page's edits
// would be missing from the file. The flag is set before writing, which makes it one write per
// dialog object.
void SettingsDialog::WriteFile() {
    if (written_) return;
    written_ = true;
    platform::IniFile file(targets_.SettingsFile);
    SpeakerHeader ports;
    ports.SipPort = targets_.NextSipPort;
    ports.RtpPort = targets_.NextRtpPort;
    {
        // The table lock is held through the save because settings_save reads the shared list
        // settings. The ports and the language are not part of the tables and are written after it
        // is released.
        std::lock_guard lock(targets_.Tables.Mutex());
        settings_save(file, targets_.Tables.Settings(), targets_.Window);
    }
    settings_save_ports(file, ports);
    // The restarted copy reads the language from the file.
    file.WriteInteger("WinUI", "Language", targets_.LanguageIndex);
}

}  // namespace sonvira::ui
