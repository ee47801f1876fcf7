/*
 * Shows the speaker groups beside the members of the selected one, edits membership in a dialog,
 * and keeps a bounded event log. A group has no member list of its own: bit g of a speaker's
 * GroupMask says that it belongs to group g, so members are found by scanning the speakers. The
 * list boxes are given table indexes, and their Cell callbacks fetch the texts under the table
 * lock, which is why a change is shown by refreshing the model. The dialog edits the masks in
 * place, and OpenSetting afterwards refills the lists and has the quick-list and playlist pages
 * refresh their group marks.
 */
#include "sonvira/ui/groups_page.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include "sonvira/engine/base/text.h"
#include "sonvira/engine/tables/cfg_files.h"
#include "sonvira/ui/playlist_page.h"
#include "sonvira/ui/quicklist_page.h"

namespace sonvira::ui {
namespace {

// The insert that finds 256 rows removes four and adds one, leaving 253, so trimming is not
// repeated on the next inserts.
constexpr int kEventRows = 256;
constexpr int kEventTrimExtra = 4;
constexpr int kEventMessageLimit = 1024;

}  // namespace

// The three texts go into a single arg call, which replaces the markers in one pass; with chained
// calls a user name containing "%2" would itself be filled in.
QString speaker_row_text(const SpeakerRecord& speaker) {
    return QString("(%1) %2 (%3)").arg(ToQ(speaker.User.View()), ToQ(speaker.Site), ToQ(speaker.Zid.View()));
}

GroupsPage::GroupsPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile)
    : QWidget(parent), context_(context) {
    setObjectName("DlgGroup");
    Texts texts(context.LanguageFile, "DlgGroup");
    groupLabel_ = new QLabel(texts.Control("Group_List", u"Group List"), this);
    groupLabel_->setObjectName("Group_List");
    userLabel_ = new QLabel(texts.Control("User_List", u"User List"), this);
    userLabel_->setObjectName("User_List");
    users_ = new ListBox(this, "GroupUsers", context.LanguageFile, nullptr,
                         {{"user", u"user", 200, 2}, {"site", u"site", 200, 2}, {"sid", u"sid", 200, 2}, {"idata", u"idata", 35, 2}},
                         windowFile, "GroupUsersView");
    users_->setHeaderHidden(true);
    // The param is a speaker's table index, not its row. Column 0 already carries user, site and
    // zID in one text, so columns 1 and 2 stay empty and column 3 shows the index.
    users_->Model()->Cell = [this](int param, int, int column) -> QString {
        if (param < 0 || param >= kSpeakerCount) return {};
        std::lock_guard lock(context_.Tables.Mutex());
        const SpeakerRecord& speaker = context_.Tables.Speaker(param);
        if (column == 0) return speaker_row_text(speaker);
        if (column == 3) return QString::number(param);
        return {};
    };
    groups_ = new ListBox(this, "Grouplist", context.LanguageFile, "LvGroup",
                          {{"No", u"*", 30, 0}, {"name", u"name", 200, 2}, {"user", u"user", 50, 2}, {"box", u"box", 35, 2}},
                          windowFile, "GroupListView");
    groups_->setSelectionMode(QAbstractItemView::SingleSelection);
    groups_->Model()->Cell = [this](int param, int row, int column) -> QString {
        if (param < 0 || param >= kGroupCount) return {};
        std::lock_guard lock(context_.Tables.Mutex());
        switch (column) {
            case 0: return QString::asprintf("%02d", row + 1);
            case 1: return ToQ(context_.Tables.Group(param).Name);
            case 2: return ToQ(context_.Tables.GroupMemberCountText(param));
            // The marker and the colours below both depend on selected_, so a change of selection
            // needs a repaint of the old and the new row.
            case 3: return param == selected_ ? QString(">>>") : QString();
            default: return {};
        }
    };
    // Reads selected_ and no table data, so it takes no lock. An empty result means that the row
    // asks for no colours of its own.
    groups_->Model()->Colours = [this](int param, int) -> std::optional<RowColours> {
        if (param != selected_) return std::nullopt;
        return RowColours{QColor(255, 255, 128), QColor(0, 80, 160)};
    };
    groups_->FitTexts(0, {"32"});
    groups_->FitTexts(2, {"256"});
    groups_->FitTexts(3, {">>>"});
    users_->FitTexts(3, {"255"});
    // The params are the numbers 0 to kGroupCount - 1 in order, so here a row number is also the
    // group number. Select, the row refreshes and the double-click handler rely on that; sorting
    // or filtering this list would break them.
    std::vector<int> rows(kGroupCount);
    for (int g = 0; g < kGroupCount; ++g) rows[static_cast<std::size_t>(g)] = g;
    groups_->Model()->SetParams(rows);
    groups_->CurrentChanged = [this](int row) { Select(row); };
    groups_->DoubleClicked = [this](int row, int column) {
        if (row >= 0 && column >= 0) OpenSetting(row);
    };
    // Layout reads the position of this bar, so it has to exist before the first layout.
    splitter_ = new SplitterBar(this, "Splitter306", 168, 800, 342);
    splitter_->Moved = [this] { Layout(); };
    splitter_->SetPosition(windowFile.ReadInteger("DlgGrpPanel", "split", 342), 342);
    groups_->FocusRow(0);
    // Called directly so that the members are filled in whether or not FocusRow raised
    // CurrentChanged.
    Select(0);
}

// A row out of range returns 0 and leaves the selection alone. Otherwise selected_ is set before
// the two row refreshes, because the callbacks compare against it: the old row loses its marker
// and the new one gains it.
int GroupsPage::Select(int row) {
    if (row < 0 || row >= kGroupCount) return 0;
    const int before = selected_;
    selected_ = row;
    const int n = FillUsers(row);
    groups_->Model()->RefreshRow(before);
    groups_->Model()->RefreshRow(row);
    return n;
}

// Takes the table lock itself. `g` must be 0..31 for the shift to be valid; FillUsers checks it,
// and selected_ stays in range because its setters check. A mask of 5 (binary 101) puts a speaker
// into groups 0 and 2. The mask bit alone decides, without the Used and Voice tests of the
// dialog's Fill.
std::vector<int> GroupsPage::Members(int g) const {
    std::vector<int> rows;
    std::lock_guard lock(context_.Tables.Mutex());
    for (const SpeakerRecord& speaker : context_.Tables.Speakers()) {
        if ((speaker.GroupMask & (1u << g)) != 0) rows.push_back(speaker.Index);
    }
    return rows;
}

int GroupsPage::FillUsers(int g) {
    if (g < 0 || g >= kGroupCount) return -1;
    std::vector<int> rows = Members(g);
    const int n = static_cast<int>(rows.size());
    users_->Model()->SetParams(std::move(rows));
    return n;
}

void GroupsPage::RefreshUsers() {
    std::vector<int> rows = Members(selected_);
    // The list is replaced just when the members differ, so an unchanged list is not rebuilt at
    // each showing. The group rows are refreshed in either case, as member counts of other groups
    // may have changed.
    if (rows != users_->Model()->Params()) users_->Model()->SetParams(std::move(rows));
    groups_->Model()->RefreshAll();
}

void GroupsPage::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Masks can change while the page is hidden, so the members are compared again whenever it is
    // shown.
    RefreshUsers();
}

int GroupsPage::OpenSetting(int group) {
    if (group < 0 || group >= kGroupCount) return 0;
    GroupSettingDialog dialog(this, context_, group);
    // The dialog lives on the stack, so RunDialog must not return before the dialog is finished.
    // The refreshes below do not look at the result, because moves between the lists take effect
    // at once and Cancel keeps them too.
    const int result = RunDialog(dialog);
    // The group is assigned directly and the whole group list refreshed, where Select would
    // repaint two rows: the name and the member count may have changed as well as the marker.
    selected_ = group;
    FillUsers(group);
    groups_->Model()->RefreshAll();
    // Either page may be absent, hence the null checks.
    if (context_.Quick != nullptr) context_.Quick->GroupMarksRefresh();
    if (context_.Playlists != nullptr) context_.Playlists->GroupMarksRefresh();
    return result;
}

void GroupsPage::Save(platform::IniDocument& windowFile) const {
    users_->SaveWidths(windowFile);
    groups_->SaveWidths(windowFile);
    windowFile.WriteInteger("DlgGrpPanel", "split", splitter_->Position());
}

void GroupsPage::resizeEvent(QResizeEvent*) { Layout(); }

// Places everything around the bar's centre p. With p = 342 and a width of 900 the bar covers 339
// to 345, the groups run from 5 to 337 and the users from 347 to 895. The user list grows with the
// page, while the group list keeps its height of 360.
void GroupsPage::Layout() {
    const int w = width();
    const int h = height();
    const int p = splitter_->Position();
    splitter_->setGeometry(p - 3, 28, 6, h - 33);
    groups_->setGeometry(5, 28, p - 10, 360);
    users_->setGeometry(p + 5, 28, w - p - 10, h - 33);
    groupLabel_->setGeometry(15, 9, 120, 16);
    userLabel_->setGeometry(p + 15, 9, 120, 16);
}

GroupSettingDialog::GroupSettingDialog(QWidget* parent, UiContext& context, int group)
    : QDialog(parent), context_(context), group_(group) {
    setObjectName("SetGroup");
    Texts texts(context.LanguageFile, "SetGroup");
    setWindowTitle(texts.Get("GroupSetting", u"Group Setting"));
    // The UTF-8 bytes are a temporary that lives until the end of this statement, long enough for
    // asprintf to read them. Group 0 is shown as (01).
    auto* label = new QLabel(QString::asprintf("%s (%02d) :", texts.Control("Group", u"Group").toUtf8().constData(), group + 1), this);
    label->setObjectName("Label352");
    name_ = new QLineEdit(this);
    name_->setObjectName("GroupName");
    name_->setMaxLength(62);
    {
        std::lock_guard lock(context.Tables.Mutex());
        name_->setText(ToQ(context.Tables.Group(group).Name));
    }
    // An empty document stands in for the window file, so these lists get no stored column widths,
    // and this dialog saves none.
    const platform::IniDocument none;
    const std::vector<ColumnSpec> columns{{"user", u"user", 240, 0}, {"idata", u"idata", 50, 2}};
    used_ = new ListBox(this, "UsedList", context.LanguageFile, "SetGroup", columns, none, "SetGroupUsed");
    free_ = new ListBox(this, "FreeList", context.LanguageFile, "SetGroup", columns, none, "SetGroupFree");
    // Both lists show speakers in the same way, so one callback body serves them; what differs is
    // the set of indexes that Fill hands to each.
    for (ListBox* list : {used_, free_}) {
        list->FitTexts(1, {"255"});
        list->Model()->Cell = [this](int param, int, int column) -> QString {
            if (param < 0 || param >= kSpeakerCount) return {};
            std::lock_guard lock(context_.Tables.Mutex());
            return column == 0 ? speaker_row_text(context_.Tables.Speaker(param))
                               : QString::number(param);
        };
    }
    auto* available = new QLabel(texts.Control("Available", u"Available"), this);
    available->setObjectName("Available");
    auto* add = new QPushButton("<", this);
    add->setObjectName("MoveLeft");
    auto* remove = new QPushButton(">", this);
    remove->setObjectName("MoveRight");
    auto* ok = new QPushButton(texts.Control("OK", u"OK"), this);
    ok->setObjectName("OK");
    auto* cancel = new QPushButton(texts.Control("Cancel", u"Cancel"), this);
    cancel->setObjectName("Cancel");
    auto* top = new QHBoxLayout;
    top->addWidget(label);
    top->addWidget(name_);
    auto* middle = new QVBoxLayout;
    middle->addStretch();
    middle->addWidget(add);
    middle->addWidget(remove);
    middle->addStretch();
    auto* right = new QVBoxLayout;
    right->addWidget(available);
    right->addWidget(free_);
    auto* lists = new QHBoxLayout;
    lists->addWidget(used_);
    lists->addLayout(middle);
    lists->addLayout(right);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(lists);
    layout->addLayout(buttons);
    resize(720, 420);
    connect(add, &QPushButton::clicked, this, [this] { MoveSelected(free_, true); });
    connect(remove, &QPushButton::clicked, this, [this] { MoveSelected(used_, false); });
    connect(ok, &QPushButton::clicked, this, [this] { Finish(QDialog::Accepted); });
    connect(cancel, &QPushButton::clicked, this, [this] { Finish(QDialog::Rejected); });
    // Runs last, when both lists have their Cell callbacks.
    Fill();
}

// Sorts the speakers by this group's bit: set goes to the used list, clear to the free one. A
// speaker without Used or Voice appears in neither and is not counted. The lock ends before the
// models are filled, since their Cell callbacks take it too.
int GroupSettingDialog::Fill() {
    std::vector<int> used;
    std::vector<int> free;
    {
        std::lock_guard lock(context_.Tables.Mutex());
        for (const SpeakerRecord& speaker : context_.Tables.Speakers()) {
            if (!speaker.Used || !speaker.Voice) continue;
            ((speaker.GroupMask & (1u << group_)) != 0 ? used : free).push_back(speaker.Index);
        }
    }
    used_->Model()->SetParams(used);
    free_->Model()->SetParams(free);
    return static_cast<int>(used.size() + free.size());
}

// The change goes straight into the shared speaker records; the file is written later by Finish.
// The lists are refilled after the loop, so the selected row numbers stay valid while it runs, and
// after the lock is released, because Fill takes it again.
void GroupSettingDialog::MoveSelected(ListBox* from, bool add) {
    {
        std::lock_guard lock(context_.Tables.Mutex());
        for (int row : from->SelectedRows()) {
            const int speaker = from->Model()->Param(row);
            if (speaker < 0 || speaker >= kSpeakerCount) continue;
            std::uint32_t& mask = context_.Tables.Speaker(speaker).GroupMask;
            // For group 2 the bit is 4: adding turns a mask of 3 into 7, and removing turns 7 back
            // into 3. The bits of other groups are kept, and repeating either step changes
            // nothing.
            mask = add ? (mask | (1u << group_)) : (mask & ~(1u << group_));
        }
    }
    Fill();
}

// OK and Cancel alike keep the name and write the group file; the members moved with
// '<' and '>' are already in the speaker records.
void GroupSettingDialog::Finish(int result) {
    {
        std::lock_guard lock(context_.Tables.Mutex());
        context_.Tables.Group(group_).Name = ToWide(name_->text().left(62));
        // Saved under the same lock as the name change, so no other holder of the lock can alter
        // the tables between the two.
        group_cfg_save(context_.Tables, context_.Paths.GroupFile, group_);
    }
    // Closing waits until the lock is released, as done() emits signals whose handlers may need
    // the tables.
    done(result);
}

EventLogPage::EventLogPage(QWidget* parent, const std::string& languageFile, const platform::IniDocument& windowFile)
    : QTreeWidget(parent) {
    setObjectName("LvEvent");
    Texts texts(languageFile, "LvEvent");
    setHeaderLabels({texts.Control("Time", u"Time"), texts.Control("Event", u"Event")});
    setItemDelegate(new ElidingDelegate(this));
    setRootIsDecorated(false);
    setUniformRowHeights(true);
    // The section and key names must match those in Save, or the widths would not come back at the
    // next start.
    setColumnWidth(0, windowFile.ReadInteger("LogListView", "Time", 114));
    setColumnWidth(1, windowFile.ReadInteger("LogListView", "Event", 460));
    headerItem()->setTextAlignment(0, Qt::AlignCenter);
    FitHeaders(*this);
    FitColumn(*this, 0, {kWidestDateTime});
}

void EventLogPage::Insert(const QString& time, const QString& message) {
    const int n = topLevelItemCount();
    if (n - kEventRows >= 0) {
        // Goes from the highest index down so that the remaining indexes do not shift: with 256
        // rows it removes 3, 2, 1 and 0. takeTopLevelItem gives up ownership, so the item has to
        // be deleted here.
        for (int r = n - kEventRows + kEventTrimExtra - 1; r >= 0; --r) delete takeTopLevelItem(r);
    }
    // The text is cut to the limit first and then loses its trailing line ends, so that an engine
    // line fills one row without an empty line below it.
    QString text = message.left(kEventMessageLimit);
    while (text.endsWith('\n') || text.endsWith('\r')) text.chop(1);
    // Constructing the item with the tree as parent appends it and makes the tree its owner. The
    // oldest entry is therefore at index 0, which the trimming relies on.
    auto* item = new QTreeWidgetItem(this, {time, text});
    item->setTextAlignment(0, Qt::AlignCenter);
    scrollToItem(item);
}

void EventLogPage::Save(platform::IniDocument& windowFile) const {
    windowFile.WriteInteger("LogListView", "Time", columnWidth(0));
    windowFile.WriteInteger("LogListView", "Event", columnWidth(1));
}

}  // namespace sonvira::ui
