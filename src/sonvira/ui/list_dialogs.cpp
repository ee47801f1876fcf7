/*
 * Edits the play mode, schedule and repeat settings of list records through two dialogs, with a
 * spin box of its own for the repeat count. The constructors copy a record into the widgets under
 * the table lock; an OK click validates first, then takes the lock again and copies the widgets
 * back. The date group, the date check and the store helpers serve both dialogs. One dialog edits
 * a single list, while the other starts from the first of several lists and writes the same dates
 * to those whose mode uses them. The combo box index is the stored play mode, which also decides
 * what is enabled.
 */
#include "sonvira/ui/list_dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyleOptionSpinBox>
#include <QTimeEdit>
#include <QVBoxLayout>

namespace sonvira::ui {
namespace {

// The position in this table is the PlayMode value that gets stored, so the order must not change,
// and a new entry also affects the clamp and the mode tests below.
const char16_t* const kModeNames[] = {u"List Once (Ext.Tri)", u"List Loop (Restart)", u"List Loop (Next)",
                                       u"Song Repeat (Next)",  u"List Once (Trigger)", u"Song Once (Trigger)",
                                       u"Voice (buttion)"};

// Fields that form no real date, such as zeros, give an invalid QDate. The date picker ignores an
// invalid date and keeps the one it had.
QDate DateOf(const DateBound& d) { return QDate(d.Year, d.Month, d.Day); }
QTime TimeOf(const TimeBound& t) { return QTime(t.Hour, t.Minute, t.Seconds); }
// Splits seconds into a clock time: 3725 gives 1:02:05. Hours wrap at 24, so 90000 gives 1:00:00.
// SecondsOf is the inverse for 0 to 86399.
QTime Seconds(int s) { return QTime(s / 3600 % 24, s / 60 % 60, s % 60); }
int SecondsOf(const QTime& t) { return t.hour() * 3600 + t.minute() * 60 + t.second(); }

// The active flag is stored in either case, but an invalid date leaves the old year, month and day
// as they were.
void StoreDate(DateBound& d, bool on, const QDate& date) {
    d.Active = on;
    if (!date.isValid()) return;
    d.Year = static_cast<std::uint16_t>(date.year());
    d.Month = static_cast<std::uint16_t>(date.month());
    d.Day = static_cast<std::uint16_t>(date.day());
    // Qt counts Monday as 1 and Sunday as 7; the remainder turns Sunday into 0 and leaves Saturday
    // at 6, the same order as the weekly check boxes.
    d.DayOfWeek = static_cast<std::uint16_t>(date.dayOfWeek() % 7);
}

// Works like StoreDate: the flag is stored regardless, the clock fields just for a valid time.
// Fractions of a second are dropped.
void StoreTime(TimeBound& t, bool on, const QTime& time) {
    t.Active = on;
    if (!time.isValid()) return;
    t.Hour = static_cast<std::uint16_t>(time.hour());
    t.Minute = static_cast<std::uint16_t>(time.minute());
    t.Seconds = static_cast<std::uint16_t>(time.second());
}

// These limits bind the arrows and step keys. A typed count, or one loaded from a record, may lie
// outside them.
constexpr int kRepeatStepMin = 1;
constexpr int kRepeatStepMax = 999;
// The space a line edit keeps on each side of its text.
constexpr int kLineEditMargin = 2;

QDateEdit* DatePicker(QWidget* parent, const char* name) {
    auto* picker = new QDateEdit(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat("yyyy/MM/dd");
    picker->setCalendarPopup(true);
    return picker;
}

QTimeEdit* TimePicker(QWidget* parent, const char* name, const char* format) {
    auto* picker = new QTimeEdit(parent);
    picker->setObjectName(name);
    picker->setDisplayFormat(format);
    return picker;
}

QCheckBox* Check(QWidget* parent, const char* name, const QString& text) {
    auto* box = new QCheckBox(text, parent);
    box->setObjectName(name);
    return box;
}

// The date group of both dialogs: the start and end pickers with their check boxes.
QGroupBox* DateGroup(QWidget* parent, Texts& t, QDateEdit*& start, QCheckBox*& startOn, QDateEdit*& end, QCheckBox*& endOn) {
    auto* box = new QGroupBox(t.Control("PlayDate", u"Date"), parent);
    box->setObjectName("PlayDate512");
    // The widgets are handed back through the reference parameters, so the caller's members are
    // unset until this call returns. The group box owns them as their parent.
    start = DatePicker(box, "StartDate513");
    startOn = Check(box, "DateStart514", t.Control("DateStart", u"Start"));
    end = DatePicker(box, "EndDate515");
    endOn = Check(box, "DateEnd516", t.Control("DateEnd", u"End"));
    auto* grid = new QGridLayout(box);
    grid->addWidget(startOn, 0, 0);
    grid->addWidget(start, 0, 1);
    grid->addWidget(endOn, 1, 0);
    grid->addWidget(end, 1, 1);
    return box;
}

}  // namespace

// An empty result means that the dates are acceptable. With one bound switched off the window is
// open on that side and there is nothing to compare. An end equal to the start passes, as a window
// of one day.
QString date_window_error(bool startOn, const QDate& start, bool endOn, const QDate& end) {
    if (!startOn || !endOn) return {};
    if (!start.isValid()) return "Get Start date fail!!";
    if (!end.isValid()) return "Get End date get fail!!";
    if (end < start) return "End date < Start date, error !!";
    return {};
}

// `list` indexes the table directly, so the caller must pass a valid number. The quickList flag
// skips the date and time checks in Ok and can lock the mode box in ModeEnabling.
PlaylistSettingDialog::PlaylistSettingDialog(QWidget* parent, UiContext& context, int list, bool quickList)
    : QDialog(parent), context_(context), list_(list), quick_(quickList) {
    setObjectName("SetPlaylist");
    Texts t(context.LanguageFile, "SetPlaylist");
    setWindowTitle(t.Get("PlaylistSetting", u"Playlist Setting"));
    auto group = [&](const char* name, const char* key, const char16_t* builtIn) {
        auto* box = new QGroupBox(t.Control(key, builtIn), this);
        box->setObjectName(name);
        return box;
    };
    QGroupBox* nameBox = group("ListName501", "ListName", u"List Name");
    name_ = new QLineEdit(nameBox);
    name_->setObjectName("Name522");
    name_->setMaxLength(62);
    enable_ = Check(this, "Enable502", t.Control("Enable", u"Enable"));
    (new QHBoxLayout(nameBox))->addWidget(name_);
    QGroupBox* modeBox = group("PlayMode503", "PlayMode", u"Play Mode");
    mode_ = new QComboBox(modeBox);
    mode_->setObjectName("Mode523");
    // Added in table order, which makes the combo index equal to the play mode.
    for (const char16_t* name : kModeNames) mode_->addItem(ToQ(WideView(name)));
    (new QHBoxLayout(modeBox))->addWidget(mode_);
    QGroupBox* dateBox = DateGroup(this, t, startDate_, startDateOn_, endDate_, endDateOn_);
    QGroupBox* weekBox = group("Weekly504", "Weekly", u"Weekly");
    auto* weekRow = new QHBoxLayout(weekBox);
    const char* dayKeys[] = {"Su", "Mo", "Tu", "We", "Th", "Fr", "Sa"};
    const char16_t* dayTexts[] = {u"Su", u"Mo", u"Tu", u"We", u"Th", u"Fr", u"Sa"};
    // Day 0 is Sunday, and the object names run from Weekly505 to Weekly511. The temporary name
    // string lives until Check has returned, so the pointer passed to it stays valid.
    for (int d = 0; d < 7; ++d) {
        weekly_[static_cast<std::size_t>(d)] =
            Check(weekBox, QString("Weekly%1").arg(505 + d).toLatin1().constData(), t.Control(dayKeys[d], dayTexts[d]));
        weekRow->addWidget(weekly_[static_cast<std::size_t>(d)]);
    }
    QGroupBox* timeBox = group("PlayTime517", "PlayTime", u"Time");
    startTime_ = TimePicker(timeBox, "StartTime518", "HH:mm:ss");
    startTimeOn_ = Check(timeBox, "TimeStart519", t.Control("TimeStart", u"Start"));
    endTime_ = TimePicker(timeBox, "EndTime521", "HH:mm:ss");
    endTimeOn_ = Check(timeBox, "TimeEnd520", t.Control("TimeEnd", u"End"));
    auto* timeGrid = new QGridLayout(timeBox);
    timeGrid->addWidget(startTimeOn_, 0, 0);
    timeGrid->addWidget(startTime_, 0, 1);
    timeGrid->addWidget(endTimeOn_, 1, 0);
    timeGrid->addWidget(endTime_, 1, 1);
    repeatBox_ = group("RepeatList524", "RepeatList", u"Repeat List");
    repeatEnable_ = Check(repeatBox_, "Enable528", t.Control("Enable", u"Enable"));
    interval_ = new QRadioButton(t.Control("Interval", u"Interval"), repeatBox_);
    interval_->setObjectName("Interval529");
    period_ = new QRadioButton(t.Control("Period", u"Period"), repeatBox_);
    period_->setObjectName("Period531");
    intervalTime_ = TimePicker(repeatBox_, "Interval530", "H:mm:ss");
    periodTime_ = TimePicker(repeatBox_, "Period532", "H:mm:ss");
    auto* maxLabel = new QLabel(t.Control("Max", u"Max"), repeatBox_);
    maxLabel->setObjectName("Max525");
    count_ = new RepeatCountBox(repeatBox_);
    count_->setObjectName("Count526");
    auto* repeatGrid = new QGridLayout(repeatBox_);
    repeatGrid->addWidget(repeatEnable_, 0, 0);
    repeatGrid->addWidget(maxLabel, 0, 1);
    repeatGrid->addWidget(count_, 0, 2);
    repeatGrid->addWidget(interval_, 1, 0);
    repeatGrid->addWidget(intervalTime_, 1, 1);
    repeatGrid->addWidget(period_, 2, 0);
    repeatGrid->addWidget(periodTime_, 2, 1);
    QGroupBox* callBox = group("CallMode533", "CallMode", u"Call Mode");
    priority_ = Check(callBox, "Priority534", t.Control("Priority", u"Priority"));
    (new QHBoxLayout(callBox))->addWidget(priority_);
    auto* ok = new QPushButton(t.Control("OK", u"OK"), this);
    ok->setObjectName("OK");
    auto* cancel = new QPushButton(t.Control("Cancel", u"Cancel"), this);
    cancel->setObjectName("Cancel");

    auto* layout = new QGridLayout(this);
    layout->addWidget(nameBox, 0, 0);
    layout->addWidget(enable_, 0, 1);
    layout->addWidget(modeBox, 1, 0, 1, 2);
    layout->addWidget(dateBox, 2, 0);
    layout->addWidget(timeBox, 2, 1);
    layout->addWidget(weekBox, 3, 0, 1, 2);
    layout->addWidget(repeatBox_, 4, 0);
    layout->addWidget(callBox, 4, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons, 5, 0, 1, 2);

    {
        // The widgets are filled before any change handler is connected. Otherwise setting the two
        // waits would call their handlers, which take this same lock, while it is held here.
        std::lock_guard lock(context.Tables.Mutex());
        ListRecord& l = context.Tables.List(list);
        name_->setText(ToQ(l.Name));
        enable_->setChecked(l.Enable);
        // An index outside the list would leave the combo box without a selection, so a stored 9
        // is shown as mode 6 and -1 as mode 0. Ok then stores the mode shown.
        mode_->setCurrentIndex(std::clamp(l.PlayMode, 0, 6));
        for (int d = 0; d < 7; ++d) weekly_[static_cast<std::size_t>(d)]->setChecked(l.Weekly[static_cast<std::size_t>(d)]);
        startDate_->setDate(DateOf(l.StartDate));
        startDateOn_->setChecked(l.StartDate.Active);
        endDate_->setDate(DateOf(l.EndDate));
        endDateOn_->setChecked(l.EndDate.Active);
        startTime_->setTime(TimeOf(l.StartTime));
        startTimeOn_->setChecked(l.StartTime.Active);
        endTime_->setTime(TimeOf(l.EndTime));
        endTimeOn_->setChecked(l.EndTime.Active);
        // A negative count is shown as its unsigned value: -1 appears as 4294967295, and the cast
        // in Ok turns it back into -1.
        count_->SetCount(static_cast<unsigned>(l.Repeat.Count));
        repeatEnable_->setChecked(l.Repeat.Enable);
        (l.Repeat.WaitMode == 0 ? period_ : interval_)->setChecked(true);
        // Above, a WaitMode of 0 selects the period and other values the interval. Both times are
        // filled in regardless, so switching between them shows the stored value.
        intervalTime_->setTime(Seconds(l.Repeat.Interval));
        periodTime_->setTime(Seconds(l.Repeat.Period));
        priority_->setChecked(l.Player.CallPriority);
    }
    // The two waits are stored as they change, and stay stored after Cancel.
    connect(intervalTime_, &QTimeEdit::timeChanged, this, [this](const QTime& time) {
        std::lock_guard lock(context_.Tables.Mutex());
        context_.Tables.List(list_).Repeat.Interval = SecondsOf(time);
    });
    connect(periodTime_, &QTimeEdit::timeChanged, this, [this](const QTime& time) {
        std::lock_guard lock(context_.Tables.Mutex());
        context_.Tables.List(list_).Repeat.Period = SecondsOf(time);
    });
    connect(mode_, &QComboBox::currentIndexChanged, this, [this] { ModeEnabling(); });
    // The clicked signal comes from user action and not from setChecked. By the time it arrives
    // the radio buttons have settled, so ModeEnabling reads their final state.
    for (QAbstractButton* b : std::initializer_list<QAbstractButton*>{repeatEnable_, interval_, period_}) {
        connect(b, &QAbstractButton::clicked, this, [this] { ModeEnabling(); });
    }
    connect(ok, &QPushButton::clicked, this, [this] {
        // When Ok returns false the dialog stays open with the user's input, so it can be
        // corrected.
        if (Ok()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    // The fill above ran before the handlers were connected, so the first enabling has to be done
    // by hand.
    ModeEnabling();
}

// Derives the enabled states from the mode and the repeat choices. Modes 0 and 6 use no dates,
// times or weekdays; modes 1 to 5 do, and of these 1 and 4 can also repeat. In mode 1 with repeat
// and interval checked, the count, both radio buttons and the interval time are enabled, while the
// period time is not.
void PlaylistSettingDialog::ModeEnabling() {
    const int m = mode_->currentIndex();
    const bool fixed = m == 0 || m == 6;
    const bool repeatable = m == 1 || m == 4;
    for (QWidget* w : std::initializer_list<QWidget*>{startDate_, startDateOn_, endDate_, endDateOn_, startTime_,
                                                      startTimeOn_, endTime_, endTimeOn_}) {
        w->setEnabled(!fixed);
    }
    for (QCheckBox* day : weekly_) day->setEnabled(!fixed);
    repeatBox_->setEnabled(repeatable);
    repeatEnable_->setEnabled(repeatable);
    const bool repeat = repeatable && repeatEnable_->isChecked();
    for (QWidget* w : std::initializer_list<QWidget*>{count_, interval_, period_}) w->setEnabled(repeat);
    intervalTime_->setEnabled(repeat && interval_->isChecked());
    periodTime_->setEnabled(repeat && period_->isChecked());
    // Hidden in modes 0 and 6, where Ok does not read this box.
    enable_->setVisible(!fixed);
    // Once a quick list shows mode 6 its mode box is locked, so no other mode can be picked in
    // this dialog.
    if (quick_) mode_->setEnabled(m != 6);
}

// The count is held as text in the line edit, with no separate number. That lets a typed or loaded
// value go beyond the stepping range, which a plain QSpinBox range would not allow.
RepeatCountBox::RepeatCountBox(QWidget* parent) : QAbstractSpinBox(parent) {
    setButtonSymbols(QAbstractSpinBox::UpDownArrows);
}

void RepeatCountBox::SetCount(unsigned count) {
    lineEdit()->setText(QString::number(count));
    // The arrows' enabled state depends on the count, so the box is repainted with the new text.
    update();
}

// Text that is no unsigned 32-bit number counts as 0. This covers an empty field and ten-digit
// input such as 9999999999, which the validator lets through.
unsigned RepeatCountBox::Count() const {
    bool number = false;
    const unsigned count = text().toUInt(&number);
    return number ? count : 0;
}

void RepeatCountBox::stepBy(int steps) {
    // Computed in a wider signed type so that stepping down from 0 gives -1 and not a huge
    // unsigned number. The clamp then makes it 1; a count of 5000 becomes 999 on a step in either
    // direction.
    const long long next = static_cast<long long>(Count()) + steps;
    SetCount(static_cast<unsigned>(std::clamp<long long>(next, kRepeatStepMin, kRepeatStepMax)));
}

// Empty input is acceptable, so the field can be cleared before a new number is typed. Ten digits
// are enough for the largest unsigned 32-bit value.
QValidator::State RepeatCountBox::validate(QString& input, int&) const {
    static const QRegularExpression digits("^[0-9]{0,10}$");
    return digits.match(input).hasMatch() ? QValidator::Acceptable : QValidator::Invalid;
}

QSize RepeatCountBox::sizeHint() const {
    ensurePolished();
    // Leaves room for four digits, one more than the largest stepped value needs; the style then
    // adds the frame and the arrows.
    const QSize text(fontMetrics().horizontalAdvance(QStringLiteral("0000")) + 2 * kLineEditMargin, lineEdit()->sizeHint().height());
    QStyleOptionSpinBox option;
    initStyleOption(&option);
    return style()->sizeFromContents(QStyle::CT_SpinBox, &option, text, this);
}

// At 1 just the up arrow works, and from 999 upwards just the down arrow. At 0 both work, and both
// lead to 1.
QAbstractSpinBox::StepEnabled RepeatCountBox::stepEnabled() const {
    if (isReadOnly()) return StepNone;
    const unsigned count = Count();
    StepEnabled steps = StepNone;
    if (count < static_cast<unsigned>(kRepeatStepMax)) steps |= StepUpEnabled;
    if (count != static_cast<unsigned>(kRepeatStepMin)) steps |= StepDownEnabled;
    return steps;
}

// Validates, then stores. The checks come before the lock, so the error box does not hold up other
// users of the tables while it is open. A quick list is stored without these checks.
bool PlaylistSettingDialog::Ok() {
    if (!quick_) {
        QString error = date_window_error(startDateOn_->isChecked(), startDate_->date(), endDateOn_->isChecked(), endDate_->date());
        // The times are looked at when the dates passed, so one error is reported at a time. Like
        // the dates, they are compared when both bounds are on.
        if (error.isEmpty() && startTimeOn_->isChecked() && endTimeOn_->isChecked()) {
            if (!startTime_->time().isValid()) {
                error = "Get Start time fail!!";
            } else if (!endTime_->time().isValid()) {
                // Times are compared within one day and must strictly increase: 22:00:00 to
                // 06:00:00 is refused, since 21600 is not above 79200, and so are equal times.
                error = "Get End time get fail!!";
            } else if (SecondsOf(endTime_->time()) <= SecondsOf(startTime_->time())) {
                error = "time end <= start time, error !!";
            }
        }
        if (!error.isEmpty()) {
            context_.Boxes.Error(this, "Error", error);
            return false;
        }
    }
    std::lock_guard lock(context_.Tables.Mutex());
    ListRecord& l = context_.Tables.List(list_);
    l.Name = ToWide(name_->text().left(62));
    const int m = mode_->currentIndex();
    // The Enable box is hidden in these modes, so its state is not used. Changing into mode 0 or 6
    // switches the list off, while staying in the same mode keeps the stored value. The comparison
    // needs the old mode, so PlayMode is assigned afterwards.
    if (m == 0 || m == 6) {
        if (m != l.PlayMode) l.Enable = false;
    } else {
        l.Enable = enable_->isChecked();
    }
    l.PlayMode = m;
    for (int d = 0; d < 7; ++d) l.Weekly[static_cast<std::size_t>(d)] = weekly_[static_cast<std::size_t>(d)]->isChecked();
    // Switched-off dates and times are stored too, with Active false, so the values are there when
    // the bound is switched on again.
    StoreDate(l.StartDate, startDateOn_->isChecked(), startDate_->date());
    StoreDate(l.EndDate, endDateOn_->isChecked(), endDate_->date());
    StoreTime(l.StartTime, startTimeOn_->isChecked(), startTime_->time());
    StoreTime(l.EndTime, endTimeOn_->isChecked(), endTime_->time());
    l.Repeat.Count = static_cast<int>(count_->Count());
    l.Repeat.Enable = repeatEnable_->isChecked();
    // The mapping matches the one used when filling: 0 is the period, 1 the interval. The two
    // durations are not stored here because their change handlers have already done so.
    if (period_->isChecked()) l.Repeat.WaitMode = 0;
    if (interval_->isChecked()) l.Repeat.WaitMode = 1;
    l.Player.CallPriority = priority_->isChecked();
    return true;
}

DateSettingDialog::DateSettingDialog(QWidget* parent, UiContext& context, std::vector<int> lists)
    : QDialog(parent), context_(context), lists_(std::move(lists)) {
    setObjectName("SetDateBox");
    Texts t(context.LanguageFile, "SetDateBox");
    setWindowTitle(t.Get("DateSetting", u"Date Setting"));
    QGroupBox* box = DateGroup(this, t, startDate_, startDateOn_, endDate_, endDateOn_);
    auto* ok = new QPushButton(t.Control("OK", u"OK"), this);
    ok->setObjectName("OK");
    auto* cancel = new QPushButton(t.Control("Cancel", u"Cancel"), this);
    cancel->setObjectName("Cancel");
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(box);
    layout->addLayout(buttons);
    // With no lists the pickers keep their initial values and Ok has nothing to write. The
    // parameter was moved into lists_, so the member has to be used from here on.
    if (!lists_.empty()) {
        std::lock_guard lock(context.Tables.Mutex());
        const ListRecord& l = context.Tables.List(lists_.front());
        startDate_->setDate(DateOf(l.StartDate));
        startDateOn_->setChecked(l.StartDate.Active);
        endDate_->setDate(DateOf(l.EndDate));
        endDateOn_->setChecked(l.EndDate.Active);
    }
    connect(ok, &QPushButton::clicked, this, [this] {
        if (Ok()) accept();
    });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
}

// Applies one date window to several lists. The check runs once, before the lock and before the
// first write, so a refused window leaves the records unchanged.
bool DateSettingDialog::Ok() {
    const QString error = date_window_error(startDateOn_->isChecked(), startDate_->date(), endDateOn_->isChecked(), endDate_->date());
    if (!error.isEmpty()) {
        context_.Boxes.Error(this, "Error", error);
        return false;
    }
    std::lock_guard lock(context_.Tables.Mutex());
    for (int index : lists_) {
        ListRecord& l = context_.Tables.List(index);
        // Modes 0 and 6 are skipped, the same ones for which the playlist dialog disables its date
        // fields. Of three lists in modes 0, 2 and 6, the one in mode 2 is changed and the others
        // are passed over without a message.
        if (l.PlayMode < 1 || l.PlayMode > 5) continue;
        StoreDate(l.StartDate, startDateOn_->isChecked(), startDate_->date());
        StoreDate(l.EndDate, endDateOn_->isChecked(), endDate_->date());
    }
    return true;
}

}  // namespace sonvira::ui
