// The groups page (32 speaker groups, the members of the selected one, the Group
// Setting dialog) and the event log (the newest 256 time-stamped engine lines).
#pragma once

#include <QDialog>
#include <QTreeWidget>
#include <QWidget>

#include "sonvira/ui/ui_context.h"

class QLabel;
class QLineEdit;

namespace sonvira::ui {

class GroupsPage final : public QWidget {
    Q_OBJECT
public:
    GroupsPage(QWidget* parent, UiContext& context, const platform::IniDocument& windowFile);

    // Selects group `row` (below 32) and lists its members; the number of member rows.
    int Select(int row);
    int SelectedGroup() const { return selected_; }
    // Shows the Group Setting dialog for the group, then refreshes the pages.
    int OpenSetting(int group);
    // Fills the user list with the members of group `g`; the number of rows, -1 for g >= 32.
    int FillUsers(int g);
    // The selected group's members again, when they changed since the list was filled
    // (speakers that registered, masks the text API set), and the member counts.
    void RefreshUsers();
    void Save(platform::IniDocument& windowFile) const;
    // Whatever runs the Group Setting dialog (tests answer it without a modal loop).
    std::function<int(QDialog&)> RunDialog = [](QDialog& dialog) { return dialog.exec(); };

private:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void Layout();
    std::vector<int> Members(int g) const;

    UiContext& context_;
    QLabel* groupLabel_;
    QLabel* userLabel_;
    ListBox* groups_;
    ListBox* users_;
    SplitterBar* splitter_;
    int selected_ = 0;
};

class GroupSettingDialog final : public QDialog {
    Q_OBJECT
public:
    GroupSettingDialog(QWidget* parent, UiContext& context, int group);
    // Both lists from the speakers that are used and have voice; the number of rows.
    int Fill();
    ListBox* Used() const { return used_; }
    ListBox* Free() const { return free_; }

private:
    void MoveSelected(ListBox* from, bool add);
    void Finish(int result);

    UiContext& context_;
    int group_;
    QLineEdit* name_;
    ListBox* used_;
    ListBox* free_;
};

class EventLogPage final : public QTreeWidget {
    Q_OBJECT
public:
    EventLogPage(QWidget* parent, const std::string& languageFile, const platform::IniDocument& windowFile);
    // One row; at 256 rows the oldest go, four more than needed.
    void Insert(const QString& time, const QString& message);
    void Save(platform::IniDocument& windowFile) const;
};

// "(user) site (zID)" of a speaker. Callers hold the table lock.
QString speaker_row_text(const SpeakerRecord& speaker);

}  // namespace sonvira::ui
