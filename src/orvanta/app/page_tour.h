// A tour of the console for review: a small sample site (stations, groups, schedules,
// log rows, peer hosts, ATA accounts, chosen targets) and every page and dialog shown in
// English and in Traditional Chinese. The screenshot tool saves what the tour shows; the
// console's tests check it.
#pragma once

#include <QString>
#include <QTimer>
#include <functional>

class QWidget;

namespace orvanta {

class TMainForm;

namespace tour {

// Closes each modal dialog that opens outside the tour's own visits (it would wait for an
// operator forever) and says which; while it lives.
class StrayDialogGuard {
public:
    StrayDialogGuard();

private:
    QTimer timer_;
};

// Fills the database of a created, logged-in window with the sample site and picks the
// live pages' targets, so the pages have something to show.
void AddSampleSite(TMainForm& form);

// The dialogs the tour opens in each language.
inline constexpr int kDialogsVisited = 14;

// Shows each page of the page control, then the dialogs, first in English ("en") then in
// Traditional Chinese ("zh_TW"), and hands each to `visit` laid out as it would be
// painted: the window or dialog, the language's folder name and the picture's name. The
// language is picked on the system-parameter page as the operator picks it. The message
// boxes, pickers and input boxes are opened by the commands that open them and closed
// as the operator's Cancel (or OK) closes them; with message boxes that answer without a
// dialog (a test's) only the console's own dialogs are shown. The window is left in
// English.
void VisitEveryPage(TMainForm& form,
                    const std::function<void(QWidget& shown, const QString& language, const QString& name)>& visit);

}  // namespace tour
}  // namespace orvanta
