/*
 * Shows the speaker table as a list and lets the user sort it, switch speakers on and off, delete
 * them and open dialogs for volume and trigger lists. A row holds only a speaker index, its param;
 * the cell texts, icons and colours are read from the speaker record under the table lock when the
 * model asks. Clicks, menu commands and dialogs change the records first and then refresh the
 * affected rows. The dialogs copy the record into their fields when built and write it back under
 * the lock on OK. The speaker index, not the row number, identifies a speaker, because sorting and
 * deleting move rows.
 */
#include "sonvira/ui/status_page.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QVBoxLayout>
#include <algorithm>

#include "platform/datetime.h"
#include "sonvira/engine/base/local_time.h"
#include "sonvira/engine/base/utility.h"
#include "sonvira/engine/tables/cfg_files.h"
#include "sonvira/engine/tables/settings.h"

namespace sonvira::ui {
namespace {

// The slider range, the field limit and the clamp in Cell use this. The literal texts "64" in this
// file, one for the column width and one for the volume field, have to change with it.
constexpr int kMaxSpeakerVolume = 64;

QString Address(const Ipv4Address& a) { return QString::fromStdString(AddressText(a)); }

}  // namespace

StatusPage::StatusPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile)
    : QWidget(parent), context_(context) {
    setObjectName("DlgStatus");
    // The order of these columns fixes the numbers 0..10 used by Cell, Sort, FitTexts and the
    // refresh methods. Inserting a column means renumbering all of them.
    list_ = new ListBox(this, "LvStatus", context.LanguageFile, "LvStatus",
                        {{"user", u"user", 64, 0},
                         {"site", u"site", 108, 0},
                         {"sid", u"sid", 85, 0},
                         {"voice", u"voice", 40, 2},
                         {"switch", u"switch", 40, 2},
                         {"sip_addr", u"sip addr", 155, 0},
                         {"status", u"status", 50, 2},
                         {"rtp_addr", u"rtp addr", 155, 0},
                         {"rto", u"rto", 32, 2},
                         {"expires", u"expires", 136, 0},
                         {"idata", u"idata", 45, 2}},
                        windowFile, "StatusListView");
    QPalette colours = list_->palette();
    colours.setColor(QPalette::Text, QColor(85, 85, 85));
    list_->setPalette(colours);
    // The ids 4014..4017 are the cases that Command handles.
    list_->SetMenu(context.LanguageFile, "LvStatus",
                   {{4014, {"WebBrowser", u"Web Browser"}},
                    {-1, {"", u""}},
                    {4015, {"VolSpkSelected", u"Volume Selected Speaker"}},
                    {-1, {"", u""}},
                    {4016, {"DeleteSelected", u"Delete Selected"}},
                    {4017, {"DeleteAll", u"Delete All"}}},
                   [this](int id) { Command(id); });
    // The two voice words are read once and kept, since Cell returns them again and again.
    Texts voice(context.LanguageFile, "VoiceDevice");
    voiceNone_ = voice.Control("none", u"-");
    voiceYes_ = voice.Control("yes", u"yes");
    list_->Model()->Cell = [this](int param, int, int column) { return Cell(param, column); };
    // Icon 1 marks an enabled speaker and 0 a disabled one; -1 is returned for a param that is no
    // speaker.
    list_->Model()->Image = [this](int param, int) {
        if (param < 0 || param >= kSpeakerCount) return -1;
        std::lock_guard lock(context_.Tables.Mutex());
        return context_.Tables.Speaker(param).Enable ? 1 : 0;
    };
    // Playing is tested before Alive, so a speaker that is both gets the playing colours. A
    // speaker that is neither returns nothing and sets no colours of its own.
    list_->Model()->Colours = [this](int param, int) -> std::optional<RowColours> {
        if (param < 0 || param >= kSpeakerCount) return std::nullopt;
        std::lock_guard lock(context_.Tables.Mutex());
        const SpeakerRecord& speaker = context_.Tables.Speaker(param);
        if (speaker.Call.Playing) return RowColours{QColor(230, 0, 0), QColor(212, 230, 200)};
        if (speaker.Alive) return RowColours{QColor(0, 0, 0), QColor(212, 208, 200)};
        return std::nullopt;
    };
    {
        // The event words belong to the tables, so they are read under the lock. The samples have
        // to follow what Cell can return: column 3, for instance, shows the none word, the yes
        // word or a number up to 64.
        std::lock_guard lock(context.Tables.Mutex());
        const EventWords& words = context.Tables.Words();
        list_->FitTexts(3, {voiceNone_, voiceYes_, "64"});
        list_->FitTexts(4, {"-", ToQ(words.OnOff), ToQ(words.Trigger)});
        list_->FitTexts(5, {kWidestAddress});
        list_->FitTexts(6, {ToQ(words.Offline), ToQ(words.Open), ToQ(words.Short), "on", "-"});
        list_->FitTexts(7, {kWidestAddress});
        list_->FitTexts(8, {"000"});
        list_->FitTexts(9, {kWidestDateTime});
        list_->FitTexts(10, {"255"});
    }
    list_->HeaderClicked = [this](int column) { Sort(column); };
    // Only the first column toggles. The new state goes through DeviceSetEnable and not straight
    // into the flag. The lock is released before the refresh, since Cell, Image and Colours take
    // it for themselves.
    list_->Clicked = [this](int row, int column) {
        const int speaker = list_->Model()->Param(row);
        if (column != 0 || speaker < 0 || speaker >= kSpeakerCount) return;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            SpeakerRecord& record = context_.Tables.Speaker(speaker);
            context_.Tables.DeviceSetEnable(record, !record.Enable);
        }
        list_->Model()->RefreshRow(row);
    };
    // The two flags are copied out so that the lock is free again when a dialog opens: the dialogs
    // lock the tables in their constructors and again on OK. A double click changes the volume of
    // this one speaker, whatever else is selected.
    list_->DoubleClicked = [this](int row, int column) {
        const int speaker = list_->Model()->Param(row);
        if (speaker < 0 || speaker >= kSpeakerCount) return;
        bool hasVoice = false;
        bool hasSwitch = false;
        {
            std::lock_guard lock(context_.Tables.Mutex());
            hasVoice = context_.Tables.Speaker(speaker).Voice;
            hasSwitch = context_.Tables.Speaker(speaker).SwitchPresent;
        }
        if (column == 3 && hasVoice) OpenVolume(row, false);
        if (column == 4 && hasSwitch) OpenTrigger(speaker);
    };
    // The first order of the rows is the table's order, with unused records left out.
    std::vector<int> rows;
    {
        std::lock_guard lock(context.Tables.Mutex());
        for (const SpeakerRecord& speaker : context.Tables.Speakers()) {
            if (speaker.Used) rows.push_back(speaker.Index);
        }
    }
    list_->Model()->SetParams(rows);
}

// Takes the table lock itself, so callers here call it without holding the lock. An unknown param
// or column gives an empty text.
QString StatusPage::Cell(int param, int column) {
    if (param < 0 || param >= kSpeakerCount) return {};
    std::lock_guard lock(context_.Tables.Mutex());
    MusicTables& tables = context_.Tables;
    SpeakerRecord& s = tables.Speaker(param);
    switch (column) {
        case 0: return ToQ(s.User.View());
        case 1: return ToQ(s.Site);
        case 2: return ToQ(s.Zid.View());
        // Three answers in turn: no voice gives the none word, voice without a volume of its own
        // gives the yes word, otherwise the number is shown.
        case 3:
            if (!s.Voice) return voiceNone_;
            if (!s.SpeakerVolumeEnable) return voiceYes_;
            // The limit is written back to the record and not only shown: a stored 80 becomes 64
            // as soon as the cell is read. That is why the record is not const here.
            if (s.SpeakerVolume > kMaxSpeakerVolume) s.SpeakerVolume = kMaxSpeakerVolume;
            return QString::number(s.SpeakerVolume);
        case 4:
            if (!s.SwitchPresent) return "-";
            return ToQ(s.SwitchExclusive ? tables.Words().OnOff : tables.Words().Trigger);
        case 5: return Address(s.SipAddress);
        // A switch takes precedence: such a speaker shows offline, open or short and never "on",
        // even during a call. Without a switch the cell is "on" while playing, empty when the
        // speaker is free, gone or unused, and "-" when it is alive but neither playing nor free.
        case 6:
            if (s.SwitchPresent) {
                if (!s.Alive) return ToQ(tables.Words().Offline);
                return ToQ(s.SwitchOpen ? tables.Words().Open : tables.Words().Short);
            }
            if (!s.Used || !s.Alive) return {};
            if (s.Call.Playing) return "on";
            if (s.Free) return {};
            return "-";
        case 7: return s.Call.Playing ? Address(s.RtpAddress) : QString();
        case 8: return s.Call.Playing ? QString::number(s.Call.MissedRtp) : QString();
        // An expiry time of 0 means there is none, and the cell stays empty instead of showing a
        // date.
        case 9: {
            if (s.ExpiryTime == 0) return {};
            const platform::LocalDateTime t = FromLocalFileTime(s.ExpiryTime);
            return QString::fromStdString(platform::FormatDateTime(platform::kDateTimePattern, t));
        }
        case 10: return QString::number(param);
        default: return {};
    }
}

// Returns the speaker's row, or -1 for an index out of range. A speaker not yet listed is
// appended, which leaves the earlier row numbers as they were, so the selected rows saved before
// SetParams can be selected again unchanged.
int StatusPage::RowUpdate(int speaker) {
    if (speaker < 0 || speaker >= kSpeakerCount) return -1;
    RowModel* model = list_->Model();
    int row = model->RowOf(speaker);
    if (row < 0) {
        std::vector<int> rows = model->Params();
        rows.push_back(speaker);
        const std::vector<int> selected = list_->SelectedRows();
        model->SetParams(rows);
        for (int r : selected) list_->selectionModel()->select(model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
        row = static_cast<int>(rows.size()) - 1;
    }
    model->RefreshRow(row);
    return row;
}

// Column 4 shows the switch mode and column 6 its state; those are the cells that depend on the
// switch.
void StatusPage::RowRefreshSwitch(int speaker) {
    const int row = list_->Model()->RowOf(speaker);
    list_->Model()->RefreshCell(row, 4);
    list_->Model()->RefreshCell(row, 6);
}

// Columns 6, 7 and 8 are the ones whose text depends on the call, so the rest of the row is left
// alone.
void StatusPage::RefreshCalls() {
    RowModel* model = list_->Model();
    for (int row = 0; row < model->rowCount(); ++row) {
        for (int column : {6, 7, 8}) model->RefreshCell(row, column);
    }
}

// Every column keeps its own direction and flips it on each click, so a second click on the same
// header reverses the order even if other columns were sorted in between.
void StatusPage::Sort(int column) {
    if (column < 0 || column >= static_cast<int>(sortFlags_.size())) return;
    const bool descending = sortFlags_[static_cast<std::size_t>(column)];
    sortFlags_[static_cast<std::size_t>(column)] = !descending;
    std::vector<int> rows = list_->Model()->Params();
    std::vector<std::pair<QString, int>> texts;  // the status column compares its texts
    // These texts are gathered before the lock below is taken, because Cell locks the tables
    // itself.
    if (column == 6) {
        for (int p : rows) texts.emplace_back(Cell(p, 6), p);
    }
    // Held during the whole sort so that no record changes between two comparisons, which could
    // give the sort contradictory answers.
    std::lock_guard lock(context_.Tables.Mutex());
    const auto& speakers = context_.Tables.Speakers();
    auto compare = [&](int a, int b) -> int {
        if (a < 0 || a >= kSpeakerCount || b < 0 || b >= kSpeakerCount) return 0;
        const SpeakerRecord& x = speakers[static_cast<std::size_t>(a)];
        const SpeakerRecord& y = speakers[static_cast<std::size_t>(b)];
        // Turns any type with < into -1, 0 or 1. For flags false comes before true, so an
        // ascending sort by voice lists the speakers without voice first.
        auto three = [](auto p, auto q) { return p < q ? -1 : (q < p ? 1 : 0); };
        switch (column) {
            case 0: return QString::compare(ToQ(x.User.View()), ToQ(y.User.View()), Qt::CaseInsensitive);
            case 1: return QString::compare(ToQ(x.Site), ToQ(y.Site), Qt::CaseInsensitive);
            case 2: return QString::compare(ToQ(x.Zid.View()), ToQ(y.Zid.View()), Qt::CaseInsensitive);
            case 3: return three(x.Voice, y.Voice);
            case 4: return three(x.SwitchPresent, y.SwitchPresent);
            case 5: return sockaddr_compare(x.SipAddress, y.SipAddress);
            case 6: {
                auto text = [&](int p) {
                    for (const auto& t : texts) {
                        if (t.second == p) return t.first;
                    }
                    return QString();
                };
                return QString::compare(text(a), text(b), Qt::CaseInsensitive);
            }
            case 7: return sockaddr_compare(x.RtpAddress, y.RtpAddress);
            case 8: return three(x.Call.MissedRtp, y.Call.MissedRtp);
            case 9: return three(x.ExpiryTime, y.ExpiryTime);
            // Column 10 ends up here and sorts by the speaker index itself.
            default: return three(a, b);
        }
    };
    // Equal rows keep their present order, so sorting by site and then by user leaves each user's
    // rows in site order. Descending tests c > 0 and doesn't reverse the result, which keeps ties
    // in place in that direction too.
    std::stable_sort(rows.begin(), rows.end(), [&](int a, int b) {
        const int c = compare(a, b);
        return descending ? c > 0 : c < 0;
    });
    list_->Model()->SetParams(rows);
}

void StatusPage::Command(int id) {
    RowModel* model = list_->Model();
    switch (id) {
        // Uses the first selected speaker that is in use and has an address; the rest of the
        // selection is ignored. The host is copied out so that the page is opened without the
        // table lock.
        case 4014: {
            QString host;
            {
                std::lock_guard lock(context_.Tables.Mutex());
                for (int row : list_->SelectedRows()) {
                    const int p = model->Param(row);
                    if (p < 0 || p >= kSpeakerCount) continue;
                    const SpeakerRecord& s = context_.Tables.Speaker(p);
                    if (!s.Used || s.SipAddress.Ip == 0) continue;
                    host = QString::fromStdString(IpText(s.SipAddress.Ip));
                    break;
                }
            }
            if (host.isEmpty()) return;
            platform::IniFile settings(context_.Paths.SettingsFile);
            const std::string program = browser_setting_get(settings, "ExeFile");
            const std::string page = browser_setting_get(settings, "WebPage");
            // The two-argument form of arg fills both places in one pass, so a percent sign in the
            // page setting can't be taken for a place holder.
            const QString uri = QString("http://%1/%2").arg(host, ToQ(page));
            debug_trace("[web_browser] uri=%s\n", uri.toUtf8().constData());
            context_.Desk.OpenWebPage(ToQ(program), uri);
            return;
        }
        // Opens one dialog, on the first selected speaker with voice, and passes the whole
        // selection along. The lock ends before OpenVolume, whose dialog takes it again.
        case 4015:
            for (int row : list_->SelectedRows()) {
                const int p = model->Param(row);
                if (p < 0 || p >= kSpeakerCount) continue;
                bool voice = false;
                {
                    std::lock_guard lock(context_.Tables.Mutex());
                    voice = context_.Tables.Speaker(p).Voice;
                }
                if (voice) {
                    OpenVolume(row, true);
                    return;
                }
            }
            return;
        // The selection is asked for again on every pass because DeleteRow moves the rows below
        // and selects them anew. Each pass takes one row out of the selection, so the loop ends.
        case 4016:
            while (!list_->SelectedRows().empty()) DeleteRow(list_->SelectedRows().front());
            return;
        // Goes through the whole table and not just the listed rows. Records are only marked
        // unused, never removed, so speaker indexes stay valid.
        case 4017: {
            std::lock_guard lock(context_.Tables.Mutex());
            for (SpeakerRecord& s : context_.Tables.Speakers()) {
                // The test must come before Used is cleared; the other way round, every enabled
                // record would lose its enable flag.
                if (!s.Used && s.Enable) context_.Tables.DeviceSetEnable(s, false);
                s.Used = false;
            }
        }
            model->SetParams({});
            return;
        default: return;
    }
}

// A record that was already unused and still enabled loses its enable flag too.
void StatusPage::DeleteRow(int row) {
    RowModel* model = list_->Model();
    const int p = model->Param(row);
    if (p >= 0 && p < kSpeakerCount) {
        std::lock_guard lock(context_.Tables.Mutex());
        SpeakerRecord& s = context_.Tables.Speaker(p);
        if (!s.Used && s.Enable) context_.Tables.DeviceSetEnable(s, false);
        s.Used = false;
    }
    // Selected rows below the deleted one move up by one: with 1, 3 and 5 selected, deleting 3
    // leaves 1 and 4. The rows have to be worked out before SetParams, while the selection still
    // has its old numbers.
    std::vector<int> rows = model->Params();
    std::vector<int> selected;
    for (int r : list_->SelectedRows()) {
        if (r != row) selected.push_back(r > row ? r - 1 : r);
    }
    // The row must exist in the model, as erase does not check it. Command passes only rows taken
    // from the selection.
    rows.erase(rows.begin() + row);
    model->SetParams(rows);
    for (int r : selected) list_->selectionModel()->select(model->index(r, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

// The speaker of the given row supplies the values the dialog starts with. Other selected speakers
// are collected without asking whether they have voice; the dialog's Apply leaves out those that
// don't. The whole list is refreshed afterwards, since several rows may have changed.
void StatusPage::OpenVolume(int row, bool selected) {
    const int speaker = list_->Model()->Param(row);
    std::vector<int> others;
    if (selected) {
        for (int r : list_->SelectedRows()) {
            const int p = list_->Model()->Param(r);
            if (p != speaker && p >= 0 && p < kSpeakerCount) others.push_back(p);
        }
    }
    SpeakVolumeDialog dialog(this, context_, speaker, others);
    RunDialog(dialog);
    list_->Model()->RefreshAll();
}

// The dialog can change the switch mode, so just the switch cells are read again.
void StatusPage::OpenTrigger(int speaker) {
    TriggerSettingDialog dialog(this, context_, speaker);
    RunDialog(dialog);
    RowRefreshSwitch(speaker);
}

// The device file is given the speakers in the order the rows have now, so a sorted or shortened
// list is handed over as it is shown.
void StatusPage::Save(platform::IniDocument& windowFile) {
    {
        std::lock_guard lock(context_.Tables.Mutex());
        device_cfg_save(context_.Tables, context_.Paths.DeviceFile, list_->Model()->Params());
    }
    list_->SaveWidths(windowFile);
}

void StatusPage::resizeEvent(QResizeEvent* event) { list_->setGeometry(0, 0, event->size().width(), event->size().height()); }

// Copies the record's values under a short lock and builds the widgets after it. Slider and field
// get their start values before the signals are connected, so opening the dialog sets off no
// updates.
SpeakVolumeDialog::SpeakVolumeDialog(QWidget* parent, UiContext& context, int speaker, std::vector<int> others)
    : QDialog(parent), context_(context), speaker_(speaker), others_(std::move(others)) {
    setObjectName("SpkVolume");
    Texts texts(context.LanguageFile, "SpkVolume");
    bool enable = false;
    int volume = 0;
    QString who;
    {
        std::lock_guard lock(context.Tables.Mutex());
        const SpeakerRecord& s = context.Tables.Speaker(speaker);
        enable = s.SpeakerVolumeEnable;
        volume = s.SpeakerVolume;
        who = QString(" (%1, %2)").arg(ToQ(s.User.View()), ToQ(s.Site));
    }
    setWindowTitle(texts.Get("SpeakerVolume", u"Speaker Volume") + who);
    enable_ = new QCheckBox(texts.Control("Enable", u"Enable"), this);
    enable_->setObjectName("Enable471");
    enable_->setChecked(enable);
    volume_ = new QLineEdit(QString::number(volume), this);
    volume_->setObjectName("Edit472");
    track_ = new QSlider(Qt::Horizontal, this);
    track_->setObjectName("Trackbar473");
    track_->setRange(0, kMaxSpeakerVolume);
    track_->setPageStep(4);
    track_->setValue(volume);
    auto* ok = new QPushButton(texts.Control("OK", u"OK"), this);
    ok->setObjectName("OK");
    auto* cancel = new QPushButton(texts.Control("Cancel", u"Cancel"), this);
    cancel->setObjectName("Cancel");
    auto* row = new QHBoxLayout;
    row->addWidget(enable_);
    row->addWidget(volume_);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(track_);
    layout->addLayout(buttons);
    // Slider and field follow each other. The text test ends the loop: moving to 10 writes "10",
    // the field then sets the slider to 10, and nothing has changed any more. It also leaves the
    // cursor alone while the user types a number that already matches.
    connect(track_, &QSlider::valueChanged, this, [this](int value) {
        if (volume_->text() != QString::number(value)) volume_->setText(QString::number(value));
    });
    // Typing 70 rewrites the field as "64", which runs this slot a second time and moves the
    // slider to 64; the setValue after it then changes nothing. An empty field counts as 0.
    connect(volume_, &QLineEdit::textChanged, this, [this](const QString& text) {
        int value = text.left(31).toInt();
        if (value > kMaxSpeakerVolume) {
            value = kMaxSpeakerVolume;
            volume_->setText("64");
        }
        track_->setValue(value);
    });
    // Only OK calls Apply; Cancel ends the dialog with the records untouched.
    connect(ok, &QPushButton::clicked, this, [this] {
        Apply();
        accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Takes the volume from the field, not the slider, and sets all speakers under a single lock, so
// they change together as far as other holders of the lock can see.
void SpeakVolumeDialog::Apply() {
    const bool enable = enable_->isChecked();
    const int volume = volume_->text().toInt();
    std::lock_guard lock(context_.Tables.Mutex());
    auto set = [&](int p) {
        SpeakerRecord& s = context_.Tables.Speaker(p);
        s.SpeakerVolumeEnable = enable;
        s.SpeakerVolume = volume;
    };
    set(speaker_);
    // The main speaker is set without this test because OpenVolume is called only after its voice
    // flag was checked; the rest of a selection may include speakers that have just a switch.
    for (int p : others_) {
        if (context_.Tables.Speaker(p).Voice) set(p);
    }
}

// Keeps the table lock to the end of the constructor, since the speaker record and the list
// records are read while the boxes are being filled. TriggerSettingDialog is therefore built by
// callers that don't hold the lock.
TriggerSettingDialog::TriggerSettingDialog(QWidget* parent, UiContext& context, int speaker)
    : QDialog(parent), context_(context), speaker_(speaker) {
    setObjectName("SwitchSet");
    Texts texts(context.LanguageFile, "SwitchSet");
    std::lock_guard lock(context.Tables.Mutex());
    const SpeakerRecord& s = context.Tables.Speaker(speaker);
    setWindowTitle(QString("%1 (%2) ").arg(ToQ(s.User.View()), ToQ(s.Site)) + texts.Get("TriggerSetting", u"Trigger Setting"));
    // Makes a titled group with one combo box in it. The combo parameter is a reference to the
    // member pointer, so the call also sets short_, open_ or offline_.
    auto box = [&](const char* name, const char* key, const char16_t* builtIn, QComboBox*& combo, const char* comboName) {
        auto* group = new QGroupBox(texts.Control(key, builtIn), this);
        group->setObjectName(name);
        combo = new QComboBox(group);
        combo->setObjectName(comboName);
        (new QVBoxLayout(group))->addWidget(combo);
        return group;
    };
    QGroupBox* shortBox = box("Short656", "short", u"short", short_, "ShortList657");
    QGroupBox* openBox = box("Open654", "open", u"open", open_, "OpenList655");
    QGroupBox* offlineBox = box("Offline658", "offline", u"offline", offline_, "OfflineList659");
    auto* mode = new QGroupBox(texts.Control("SwitchMode", u"switch mode"), this);
    mode->setObjectName("SwitchMode651");
    trigger_ = new QRadioButton(texts.Control("trigger", u"trigger"), mode);
    trigger_->setObjectName("Trigger652");
    onOff_ = new QRadioButton(texts.Control("on_off", u"ON/OFF"), mode);
    onOff_->setObjectName("OnOff653");
    auto* modeLayout = new QHBoxLayout(mode);
    modeLayout->addWidget(trigger_);
    modeLayout->addWidget(onOff_);
    (s.SwitchExclusive ? onOff_ : trigger_)->setChecked(true);
    auto* ok = new QPushButton(texts.Control("OK", u"OK"), this);
    ok->setObjectName("OK");
    const QString none = texts.Control("None", u"-- None ---");
    // The none entry takes index 0 in all three boxes, so combo index i stands for ids_[i - 1].
    // Both pick and Apply rely on that shift.
    for (QComboBox* combo : {open_, short_, offline_}) combo->addItem(none);
    for (const ListRecord& list : context.Tables.Lists()) {
        // Only loaded playlists with play mode 0 are offered. An id and its entry are added in the
        // same pass, which keeps ids_ in step with the boxes.
        if (!list.Loaded || list.Kind != PageKind::Playlist || list.PlayMode != 0) continue;
        ids_.push_back(list.Id);
        // Slot and page count from 0 in the record and from 1 on screen: slot 0 on page 2 reads
        // "(1/3)" and the name. The name is filled in last, so a percent sign in it is left as it
        // is.
        const QString text = QString("(%1/%2) %3").arg(list.Slot + 1).arg(list.TabPage + 1).arg(ToQ(list.Name));
        for (QComboBox* combo : {open_, short_, offline_}) combo->addItem(text);
    }
    // Starts from the none entry and moves only if the id is found, so a null id and an id whose
    // list is not on offer both show as none. The id at position 2 of ids_ selects combo index 3.
    auto pick = [&](QComboBox* combo, const Uuid& id) {
        combo->setCurrentIndex(0);
        if (id.IsNull()) return;
        for (std::size_t i = 0; i < ids_.size(); ++i) {
            if (ids_[i] == id) combo->setCurrentIndex(static_cast<int>(i) + 1);
        }
    };
    pick(open_, s.OpenList);
    pick(short_, s.ShortList);
    pick(offline_, s.OfflineList);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(shortBox);
    layout->addWidget(openBox);
    layout->addWidget(offlineBox);
    layout->addWidget(mode);
    layout->addWidget(ok, 0, Qt::AlignRight);
    connect(ok, &QPushButton::clicked, this, [this] {
        Apply();
        accept();
    });
}

// Combo index 0, or no choice at all, stores a default Uuid, and index 3 stores ids_[2]. The three
// lists and the mode are written under one lock, so they take effect together.
void TriggerSettingDialog::Apply() {
    std::lock_guard lock(context_.Tables.Mutex());
    SpeakerRecord& s = context_.Tables.Speaker(speaker_);
    auto chosen = [&](QComboBox* combo) {
        const int i = combo->currentIndex();
        return i >= 1 && i <= static_cast<int>(ids_.size()) ? ids_[static_cast<std::size_t>(i - 1)] : Uuid{};
    };
    s.OpenList = chosen(open_);
    s.ShortList = chosen(short_);
    s.OfflineList = chosen(offline_);
    s.SwitchExclusive = onOff_->isChecked();
}

}  // namespace sonvira::ui
